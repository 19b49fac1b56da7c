// The checks of a model at the end of a chain of models, each reading the one before (and earlier
// ones at random, and two declared sources), as bench/workspace generates them, straight on the
// query database: cold (nothing computed before) and after an edit of a model in the middle of the
// chain. Each check runs on a thread with a 1 GiB stack, as the server's workers have, since the
// chain of queries is as deep as the chain of models.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "checks/checks.hpp"
#include "db/database.hpp"
#include "db/file_queries.hpp"
#include "checks/model_schemas.hpp"
#include "db/path_resolution.hpp"
#include "checks/type_context_query.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace {

using namespace quilm;

const char* const kSources = R"yaml(sources:
  shop:
    tables:
      orders:
        columns:
          - {name: order_id, type: INTEGER}
          - {name: customer_id, type: INTEGER}
          - {name: amount, type: "DECIMAL(10,2)"
}
          - {name: status, type: VARCHAR}
          - {name: ordered_at, type: TIMESTAMP}
      customers:
        columns:
          - {name: customer_id, type: INTEGER}
          - {name: country_code, type: VARCHAR(2)}
          - {name: name, type: VARCHAR}
)yaml";

std::string model_name(std::size_t index) {
  std::string digits = std::to_string(index);
  return "model_" + std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits;
}

// The shape of bench/workspace's models: CTEs over the previous model and the sources,
// later CTEs joining earlier models at random, and a final select of the columns the next
// model reads; with `star_final`, that select is a CTE `final` the model ends reading with
// `select * from final`, as most real models do.
std::string model_sql(std::size_t index, std::mt19937& rng, bool star_final = false) {
  std::string sql = "-- model " + std::to_string(index) + "\nwith\n";
  const int ctes = std::uniform_int_distribution<int>(1, 13)(rng);
  for (int n = 0; n < ctes; ++n) {
    const std::string name = "step_" + std::to_string(n);
    if (n == 0) {
      const std::string source =
          index ? "quilm.models." + model_name(index - 1) : "quilm.sources.shop.orders";
      sql += name +
             " as (\n  select o.order_id, o.customer_id, o.amount * 1 as amount,\n"
             "    c.country_code, coalesce(o.status, 'open') as status\n  from " +
             source +
             " as o\n  left join quilm.sources.shop.customers as c on c.customer_id = "
             "o.customer_id\n  where o.amount > 0\n)";
    } else {
      std::string join;
      std::string country = "o.country_code";
      if (index) {
        const std::size_t other = std::uniform_int_distribution<std::size_t>(0, index - 1)(rng);
        join =
            "  left join quilm.models." + model_name(other) + " as u on u.order_id = o.order_id\n";
        country = "coalesce(u.country_code, o.country_code)";
      }
      sql += name + " as (\n  select o.order_id, o.customer_id, o.amount * " +
             std::to_string(n + 1) + " as amount,\n    " + country +
             " as country_code, o.status\n  from step_" + std::to_string(n - 1) + " as o\n" + join +
             "  where o.amount > " + std::to_string(n) + "\n)";
    }
    sql += n + 1 < ctes ? ",\n" : "\n";
  }
  std::string last =
      "select s.order_id, s.customer_id, s.amount, s.status, s.country_code,\n"
      "  f.amount as first_amount\nfrom step_" +
      std::to_string(ctes - 1) + " as s\njoin step_0 as f on f.order_id = s.order_id\n";
  if (star_final) {
    sql.insert(sql.size() - 1, ",\nfinal as (\n" + last + ")");
    last = "select * from final\n";
  }
  return sql + last;
}

// The project's configuration on disk (removed afterwards) and its models in a database.
struct ChainWorkspace {
  std::filesystem::path root;
  db::Database db;
  std::vector<db::SourceFile> models;

  explicit ChainWorkspace(std::size_t count, bool star_final = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quilm-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    std::ofstream(root / "quilm.yml")
        << "name: bench\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n";
    const db::ProjectInput project = upsert_project_from_disk(db, root, kSources);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < count; ++i) {
      models.push_back(db.upsert_source_file(root / "src/models" / (model_name(i) + ".sql"),
                                             model_sql(i, rng, star_final), root));
    }
    db.set_workspace(models, {project});
  }
  ~ChainWorkspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // Both checks of the model; the number of diagnostics.
  std::size_t check(db::SourceFile file) const {
    const db::Workspace workspace = *db.workspace();
    return checks::check_file_diagnostics(db, file, workspace).size() +
           checks::check_type_diagnostics(db, file, workspace).size();
  }
};

// Runs `work` on a thread with a 1 GiB stack (address space, committed as it is touched)
// and gives the seconds it took.
double on_large_stack(const std::function<void()>& work) {
  struct Job {
    const std::function<void()>* work;
    double seconds = 0;
  } job{&work};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 30);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    const auto start = std::chrono::steady_clock::now();
    (*j->work)();
    j->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) throw std::runtime_error("no thread");
  pthread_setname_np(thread, "check");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return job.seconds;
}

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The chains the cold benchmarks build, each a few times (a build takes longer than its check).
void chain_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(200)
      ->Arg(2000)
      ->ArgName("models")
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
}

// Per iteration, a fresh workspace of `count` models, built and dropped off the clock; `measure`
// gives the iteration's time.
template <class Measure>
void on_fresh_workspaces(benchmark::State& state, std::size_t count, Measure measure,
                         bool star_final = false) {
  for (auto _ : state) {
    state.PauseTiming();
    auto workspace = std::make_unique<ChainWorkspace>(count, star_final);
    state.ResumeTiming();
    state.SetIterationTime(measure(*workspace));
    state.PauseTiming();
    workspace.reset();
    state.ResumeTiming();
  }
}

void BM_CheckChainEndCold(benchmark::State& state) {
  std::size_t diagnostics = 0;
  on_fresh_workspaces(
      state, static_cast<std::size_t>(state.range(0)), [&](ChainWorkspace& workspace) {
        const double seconds =
            on_large_stack([&] { diagnostics = workspace.check(workspace.models.back()); });
        const inc::StorageStats stats = workspace.db.stats();
        state.counters["memos"] = static_cast<double>(stats.memos);
        state.counters["dependencies"] = static_cast<double>(stats.dependencies);
        return seconds;
      });
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
}
BENCHMARK(BM_CheckChainEndCold)->Apply(chain_sizes);

// The typing of each model of the chain in dependency order, each model read (parsed, outlined)
// just before it as the server's helpers read ahead of its typing, its path keys read and interned
// before as the server's warm-up reads them for every file: the time of the typing alone,
// which is what the cold check at the chain's end waits for model after model. Timed by the
// thread's CPU time, which a busy machine disturbs less than the wall clock.
void type_chain_in_order(benchmark::State& state, bool star_final) {
  std::size_t columns = 0;
  on_fresh_workspaces(
      state, static_cast<std::size_t>(state.range(0)),
      [&](ChainWorkspace& workspace) {
        double typing = 0;
        on_large_stack([&] {
          const db::Database& db = workspace.db;
          const db::Workspace ws = *db.workspace();
          for (const db::SourceFile file : workspace.models) {
            db::parse_file(db, file);
            db::scope_outline(db, file);
            db::model_schema(db, file);
            inc::fetch<db::FromPathKeysQuery>(db, file);
            db::from_path_args(db, file, ws);
            const double start = thread_seconds();
            columns = checks::resolved_model_schema(db, file, ws)->columns.size();
            typing += thread_seconds() - start;
          }
        });
        return typing;
      },
      star_final);
  state.counters["columns"] = static_cast<double>(columns);
}
void BM_TypeChainInOrder(benchmark::State& state) { type_chain_in_order(state, false); }
BENCHMARK(BM_TypeChainInOrder)->Apply(chain_sizes);
// The same chain, each model ending with `select * from final`: its columns are those of the CTE.
void BM_TypeStarChainInOrder(benchmark::State& state) { type_chain_in_order(state, true); }
BENCHMARK(BM_TypeStarChainInOrder)->Apply(chain_sizes);

// Pins the calling thread to the first (`last` false) or last processor it may run on: the two
// threads below on processors apart from each other, whatever else the machine runs (left to the
// scheduler, a busy machine often has them take turns on one, and the typing then finds what the
// reader built in its own caches).
void pin_to_end_processor(bool last) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int chosen = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    chosen = cpu;
    if (!last) break;
  }
  if (chosen < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(chosen, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// The same typing with each model read on another thread a bounded distance ahead of it, as the
// server's warm-up helpers read them: everything the server computes before or beside the typing
// of a model (its parse and outline, its own columns, its path keys, ids and resolved paths) is
// built on another processor, so what the typing reads of it is cold in its caches, as in the
// server. Timed by the typing thread's CPU time.
void BM_TypeChainReadAhead(benchmark::State& state) {
  constexpr std::size_t kAhead = 32;
  std::size_t columns = 0;
  on_fresh_workspaces(
      state, static_cast<std::size_t>(state.range(0)), [&](ChainWorkspace& workspace) {
        const std::vector<db::SourceFile>& models = workspace.models;
        std::mutex mutex;
        std::condition_variable moved;
        std::size_t read = 0;
        std::size_t typed = 0;
        std::thread reader([&] {
          pin_to_end_processor(false);
          const db::Database db = inc::snapshot(workspace.db);
          const db::Workspace ws = *db.workspace();
          for (std::size_t i = 0; i < models.size(); ++i) {
            {
              std::unique_lock lock(mutex);
              moved.wait(lock, [&] { return i < typed + kAhead; });
            }
            db::parse_file(db, models[i]);
            db::scope_outline(db, models[i]);
            db::model_schema(db, models[i]);
            for (const db::ModelPathArgs path : *db::from_path_args(db, models[i], ws))
              inc::fetch<db::ResolveModelPath>(db, path);
            {
              const std::lock_guard lock(mutex);
              read = i + 1;
            }
            moved.notify_all();
          }
        });
        double typing = 0;
        on_large_stack([&] {
          pin_to_end_processor(true);
          const db::Database db = inc::snapshot(workspace.db);
          const db::Workspace ws = *db.workspace();
          for (std::size_t i = 0; i < models.size(); ++i) {
            {
              std::unique_lock lock(mutex);
              moved.wait(lock, [&] { return read > i; });
            }
            const double start = thread_seconds();
            columns = checks::resolved_model_schema(db, models[i], ws)->columns.size();
            typing += thread_seconds() - start;
            {
              const std::lock_guard lock(mutex);
              typed = i + 1;
            }
            moved.notify_all();
          }
        });
        reader.join();
        return typing;
      });
  state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(BM_TypeChainReadAhead)->Apply(chain_sizes);

// An edit of the model in the middle of the chain, alternating a comment and a parse error, and
// the checks of that model; with the checks' CPU time on their thread (check_cpu_us, which a busy
// machine disturbs less than the wall clock), the edited model's size and the process's peak
// memory so far (run one size alone to read its own).
void BM_EditMiddleModelAndCheck(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  ChainWorkspace workspace(count);
  const db::SourceFile middle = workspace.models[count / 2];
  const std::string text = *workspace.db.text(middle);
  on_large_stack([&] { workspace.check(workspace.models.back()); });
  int version = 0;
  double cpu = 0;
  for (auto _ : state) {
    ++version;
    workspace.db.upsert_source_file(*workspace.db.path(middle),
                                    text + (version % 2 ? "-- edit\n" : "where (1\n"),
                                    workspace.root);
    state.SetIterationTime(on_large_stack([&] {
      const double start = thread_seconds();
      workspace.check(middle);
      cpu += thread_seconds() - start;
    }));
  }
  state.counters["check_cpu_us"] =
      benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["middle_lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_EditMiddleModelAndCheck)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->ArgName("models")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The file checks of one file of N function definitions, each with a doc block, cold: the time
// per definition should not grow with N.
void BM_CheckFileOfDefinitions(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += "---\ndeterministic: true\nbackends: [duckdb]\n---\nquilm.define f" + n +
            "(x: Expr<INTEGER>, y) -> Expr<INTEGER> AS (x + y + " + n + ")\n";
  }
  std::size_t diagnostics = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<db::Database>();
    const db::SourceFile file = db->upsert_source_file("/bench/functions/defs.sql", text, "");
    db->set_workspace({file}, {});
    state.ResumeTiming();
    const double seconds = on_large_stack(
        [&] { diagnostics = checks::check_file_diagnostics(*db, file, *db->workspace()).size(); });
    state.SetIterationTime(seconds);
    state.counters["us_per_definition"] = seconds * 1e6 / static_cast<double>(count);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
}
BENCHMARK(BM_CheckFileOfDefinitions)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->ArgName("definitions")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
