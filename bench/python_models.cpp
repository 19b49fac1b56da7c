// What a workspace load pays for Python model files when nothing changed: a scan directory of N
// decorated files all answered from the cache (walk, reads, two digests per file, lookups and the
// cache saved once), per file. And what a run costs before Python itself: starting, feeding and
// reaping one child process. And what model files that never end hold a load up, and the memory
// a large cache file costs to read.
#include "python/cache.hpp"
#include "python/json_documents.hpp"
#include "python/process.hpp"
#include "python/python_models.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quilm::python;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "quilm-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void BM_CachedScanDirectory(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  ScratchDir project;
  fs::create_directories(project.path() / "python/quilm");
  // Found but never started: every file is answered from the cache.
  ::setenv("QUILM_PYTHON", "python3", 1);
  ::unsetenv("QUILM_PYTHON_SDK");
  const std::string context =
      R"({"models":[{"name":"stg","tags":["daily"],"directory":"models"}]})";
  PythonModelCache cache;
  for (int i = 0; i < files; ++i) {
    const std::string name = "model_" + std::to_string(i);
    std::string text = "import os\n\n@model\ndef " + name + "(context):\n    return '''\n";
    for (int line = 0; line < 40; ++line) text += "    SELECT " + std::to_string(line) + " AS c\n";
    text += "'''\n";
    const fs::path file = project.path() / "models" / (name + ".py");
    write(file, text);
    python_cache_insert(cache, file, sha256_hex(text), sha256_hex(context),
                        {{name, "SELECT 1", 2}});
  }
  for (auto _ : state) {
    PythonModelsResult result =
        run_python_models(project.path() / "models", project.path(), cache, context);
    if (result.models.size() != static_cast<std::size_t>(files)) state.SkipWithError("ran");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * files);
  ::unsetenv("QUILM_PYTHON");
}
BENCHMARK(BM_CachedScanDirectory)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ChildProcess(benchmark::State& state) {
  const ProcessRequest request{
      "/bin/cat", {}, {}, std::string(16 * 1024, 'x'), std::chrono::seconds(10)};
  for (auto _ : state) {
    ProcessOutcome outcome = run_process(request);
    if (!std::holds_alternative<ProcessFinished>(outcome)) state.SkipWithError("not finished");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ChildProcess)->Unit(benchmark::kMicrosecond);

// A load whose model files never end: each run lasts until its timeout (1 s here), and the files
// of a scan directory run side by side, so four such files cost one timeout rather than four.
void BM_NeverEndingModels(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  ScratchDir project;
  write(project.path() / "python/quilm/__init__.py", "");
  write(project.path() / "python/quilm/runner.py", "import time\ntime.sleep(600)\n");
  ::setenv("QUILM_PYTHON", "python3", 1);
  ::unsetenv("QUILM_PYTHON_SDK");
  ::setenv("QUILM_PYTHON_TIMEOUT_MS", "1000", 1);
  for (int i = 0; i < files; ++i) {
    const std::string name = "model_" + std::to_string(i);
    write(project.path() / "models" / (name + ".py"),
          "@model\ndef " + name + "():\n    return 'SELECT 1'\n");
  }
  for (auto _ : state) {
    PythonModelCache cache;
    PythonModelsResult result = run_python_models(project.path() / "models", project.path(),
                                                  cache, R"({"models":[]})");
    if (result.errors.size() != static_cast<std::size_t>(files)) state.SkipWithError("ended");
    benchmark::DoNotOptimize(result);
  }
  ::unsetenv("QUILM_PYTHON");
  ::unsetenv("QUILM_PYTHON_TIMEOUT_MS");
}
BENCHMARK(BM_NeverEndingModels)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond);

// Reading a cache file of 12 MB that holds millions of small values (here in a member the cache
// does not know): the peak resident size of the process afterwards, in MB. Meaningful run alone
// (--benchmark_filter=LargeCacheDocument), as the peak is the whole process's.
void BM_LargeCacheDocument(benchmark::State& state) {
  std::string text = R"({"entries":{},"other":[)";
  while (text.size() < 12u * 1024 * 1024) text += "0,";
  text += "0]}";
  for (auto _ : state) {
    std::optional<PythonModelCache> cache = read_cache_document(text);
    if (!cache) state.SkipWithError("refused");
    benchmark::DoNotOptimize(cache);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_LargeCacheDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writing the cache document of N entries (one model each), as every save does: linear in N.
void BM_CacheDocumentWrite(benchmark::State& state) {
  PythonModelCache cache;
  for (int i = 0; i < state.range(0); ++i) {
    const std::string name = "model_" + std::to_string(i);
    python_cache_insert(cache, "/p/models/" + name + ".py", std::string(64, 'a'),
                        std::string(64, 'b'), {{name, "SELECT 1 AS id", 2}});
  }
  for (auto _ : state) {
    std::optional<std::string> text = write_cache_document(cache);
    if (!text) state.SkipWithError("not written");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CacheDocumentWrite)->Arg(5'000)->Arg(50'000)->Iterations(1)->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
