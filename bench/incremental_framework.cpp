// The incremental framework on a synthetic workspace of N files: the time to bring one file's check
// up to date after another file was edited (it must not grow with N), and the memory per memo.
// Also the time a write waits for a deep running evaluation to unwind once it cancels it, and what
// snapshots taken by several threads at once cost.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "incremental/incremental.hpp"

namespace {

using namespace quilm;

struct FileInput {
  using Fields = std::tuple<std::string, std::string>;
  enum : std::size_t { path, text };
};
using File = inc::InputId<FileInput>;

struct WorkspaceInput {
  using Fields = std::tuple<std::vector<File>>;
  static constexpr bool singleton = true;
};
using Workspace = inc::InputId<WorkspaceInput>;

struct NoteAcc {
  using Value = std::string;
};

// The "parse": the words of a file.
struct Words {
  using Key = File;
  using Value = std::vector<std::string>;
  static Value compute(const inc::Storage& db, File file) {
    std::istringstream in(*inc::get<FileInput::text>(db, file));
    Value words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
};

// The model name: the first word; unchanged by most edits, so it cuts them off.
struct ModelName {
  using Key = File;
  using Value = std::string;
  static Value compute(const inc::Storage& db, File file) {
    auto words = inc::fetch<Words>(db, file);
    return words->empty() ? std::string() : words->front();
  }
};

// A reference from one file to the file at some position of the workspace list.
struct RefArgs {
  using Fields = std::tuple<Workspace, std::size_t>;
};
using Ref = inc::InternedId<RefArgs>;

struct ResolveRef {
  using Key = Ref;
  using Value = std::string;
  static Value compute(const inc::Storage& db, Ref ref) {
    const auto& [workspace, position] = inc::lookup(db, ref);
    auto files = inc::get<0>(db, workspace);
    if (position >= files->size()) return {};
    return *inc::fetch<ModelName>(db, (*files)[position]);
  }
};

// The check of one file: reads its words and resolves its "ref:N" words; pushes one note each.
struct Check {
  using Key = File;
  using Value = inc::Unit;
  static Value compute(const inc::Storage& db, File file) {
    const Workspace workspace = *inc::singleton<WorkspaceInput>(db);
    for (const std::string& w : *inc::fetch<Words>(db, file)) {
      if (w.rfind("ref:", 0) != 0) continue;
      const Ref ref = inc::intern<RefArgs>(db, workspace, std::stoul(w.substr(4)));
      const std::string target = *inc::fetch<ResolveRef>(db, ref);
      inc::push<NoteAcc>(target.empty() ? "unresolved " + w : "uses " + target);
    }
    return {};
  }
};

std::string file_text(std::size_t i, std::size_t n, int edit) {
  return "model_" + std::to_string(i) + " select a, b, c from x where y = " + std::to_string(edit) +
         " ref:" + std::to_string((i + 1) % n) + " ref:" + std::to_string((i + 7) % n);
}

struct SyntheticWorkspace {
  inc::Storage db;
  std::vector<File> files;

  explicit SyntheticWorkspace(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      files.push_back(inc::create<FileInput>(db, "models/model_" + std::to_string(i) + ".sql",
                                             file_text(i, n, 0)));
    }
    inc::create<WorkspaceInput>(db, files);
  }

  std::size_t check_all() {
    std::size_t notes = 0;
    for (File f : files) notes += inc::accumulated<Check, NoteAcc>(db, f).size();
    return notes;
  }
};

// Edit one file, then bring file 0's check up to date and read its notes, as a keystroke and the
// publication that follows it do. The edited file is either unrelated to file 0 or one it
// references (its words are parsed again and its unchanged model name cuts the change off).
void BM_CheckAfterEdit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool referenced = state.range(1) != 0;
  SyntheticWorkspace ws(n);
  ws.check_all();
  const std::size_t edited_index = referenced ? 1 : n / 2;
  const File edited = ws.files[edited_index];
  const File checked = ws.files[0];
  int edit = 0;
  for (auto _ : state) {
    inc::set<FileInput::text>(ws.db, edited, file_text(edited_index, n, ++edit));
    benchmark::DoNotOptimize(inc::accumulated<Check, NoteAcc>(ws.db, checked));
  }
}
BENCHMARK(BM_CheckAfterEdit)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"files", "edit_referenced"});

// Cold evaluation of every file's check; reports the memory held per memo.
void BM_MemoryPerMemo(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const std::size_t heap_before = mallinfo2().uordblks;
    auto ws = std::make_unique<SyntheticWorkspace>(n);
    const std::size_t inputs_heap = mallinfo2().uordblks - heap_before;
    benchmark::DoNotOptimize(ws->check_all());
    const std::size_t memo_heap = mallinfo2().uordblks - heap_before - inputs_heap;
    const inc::StorageStats stats = ws->db.stats();
    state.counters["memos"] = static_cast<double>(stats.memos);
    state.counters["deps_per_memo"] = static_cast<double>(stats.dependencies) / stats.memos;
    state.counters["framework_B_per_memo"] =
        static_cast<double>(stats.framework_bytes) / stats.memos;
    state.counters["heap_B_per_memo"] = static_cast<double>(memo_heap) / stats.memos;
  }
}
BENCHMARK(BM_MemoryPerMemo)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Interning keys that all name one record, as every key of a file names that file: each key costs
// the same however many came before it.
struct PlaceArgs {
  using Fields = std::tuple<File, std::size_t>;
};
void BM_InternKeysNamingOneRecord(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    inc::Storage db;
    const File file = inc::create<FileInput>(db, "models/a.sql", "select 1");
    for (std::size_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(inc::intern<PlaceArgs>(db, file, i));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_InternKeysNamingOneRecord)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A chain of levels, each running the one below; the bottom spins, reading its input (a
// cancellation point), until that input changes.
struct LevelInput {
  using Fields = std::tuple<std::string, int>;
  enum : std::size_t { name, number };
};
using Level = inc::InputId<LevelInput>;

struct ChainStorage : inc::Storage {
  std::shared_ptr<std::vector<Level>> levels = std::make_shared<std::vector<Level>>();
  std::shared_ptr<std::atomic<bool>> spinning = std::make_shared<std::atomic<bool>>(false);
};

struct ChainLevel {
  using Key = Level;
  using Context = ChainStorage;
  using Value = int;
  static Value compute(const ChainStorage& db, Level level) {
    const int number = *inc::get<LevelInput::number>(db, level);
    // A few locals to destroy on the way out, as a real body has.
    const std::string name = "level " + std::to_string(number);
    if (number > 0) {
      return *inc::fetch<ChainLevel>(db, (*db.levels)[number - 1]) + static_cast<int>(name.size());
    }
    while (*inc::get<LevelInput::name>(db, level) == "spin") db.spinning->store(true);
    return 0;
  }
};

// The time from an input write that cancels an evaluation running every level of a chain of N
// (cold: each level runs its body) until the write is done; what an edit during a cold check waits
// before its own check may start.
void BM_WriteDuringDeepRun(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    ChainStorage db;
    for (int i = 0; i < depth; ++i) db.levels->push_back(inc::create<LevelInput>(db, "spin", i));
    std::thread worker([snapshot = db] {
      try {
        benchmark::DoNotOptimize(inc::fetch<ChainLevel>(snapshot, snapshot.levels->back()));
      } catch (const inc::Cancelled&) {
      }
    });
    while (!db.spinning->load()) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    inc::set<LevelInput::name>(db, db.levels->front(), "stop");
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    worker.join();
    state.SetIterationTime(waited.count());
    seconds += waited.count();
  }
  state.counters["us_per_level"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * depth);
}
BENCHMARK(BM_WriteDuringDeepRun)
    ->Arg(1000)
    ->Arg(4000)
    ->ArgNames({"levels"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Snapshots taken and dropped by several threads at once, with a read of one input each, as the
// workers do at every evaluation: what the read gate costs them when no write comes.
void BM_SnapshotsTakenAtOnce(benchmark::State& state) {
  // Shared by the threads, read-only once made (the first thread to come makes it).
  static const auto db = [] {
    auto storage = std::make_shared<inc::Storage>();
    const File file = inc::create<FileInput>(*storage, "a.sql", "select 1");
    return std::make_pair(storage, file);
  }();
  for (auto _ : state) {
    const inc::Storage snapshot = inc::snapshot(*db.first);
    benchmark::DoNotOptimize(inc::get<FileInput::path>(snapshot, db.second));
  }
}
BENCHMARK(BM_SnapshotsTakenAtOnce)->Threads(1)->Threads(2)->Threads(6)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
