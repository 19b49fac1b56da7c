// Parser throughput on a generated corpus of about 1 MB of ordinary model and function files
// (the generator of the parser's corpus test): lexing, parsing and tree building together, in
// MB/s, and the tree's memory per source byte. Also the cost per level of naming a chain of
// casts, which must not grow with the chain.
#include "parser/ast.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/lexer.hpp"
#include "parser/parse.hpp"
#include "parser/tests/sql_corpus.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using namespace quilm::parser;

const std::vector<std::string>& corpus_files() {
  static const std::vector<std::string> files = corpus::SqlWriter(20240601).corpus(1 << 20);
  return files;
}

std::size_t corpus_bytes() {
  std::size_t total = 0;
  for (const auto& f : corpus_files()) total += f.size();
  return total;
}

void BM_ParseCorpus(benchmark::State& state) {
  const auto& files = corpus_files();
  std::size_t tree_bytes = 0;
  std::size_t errors = 0;
  for (auto _ : state) {
    tree_bytes = 0;
    errors = 0;
    for (const std::string& file : files) {
      Parse parse = parse_source(file);
      tree_bytes += parse.tree->memory_bytes();
      errors += parse.errors.size();
      benchmark::DoNotOptimize(parse);
    }
  }
  std::size_t bytes = corpus_bytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["parse_errors"] = static_cast<double>(errors);  // the corpus is meant to be clean
  state.counters["source_bytes"] = static_cast<double>(bytes);
  state.counters["tree_bytes_per_source_byte"] =
      static_cast<double>(tree_bytes) / static_cast<double>(bytes);
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

void BM_LexCorpus(benchmark::State& state) {
  const auto& files = corpus_files();
  for (auto _ : state) {
    for (const std::string& file : files) benchmark::DoNotOptimize(tokenize(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_LexCorpus)->Unit(benchmark::kMillisecond);

void BM_MaskCorpus(benchmark::State& state) {
  const auto& files = corpus_files();
  for (auto _ : state) {
    for (const std::string& file : files) benchmark::DoNotOptimize(mask_fenced_blocks(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_MaskCorpus)->Unit(benchmark::kMillisecond);

// SelectItem::output_name of "x::INT::INT..." with state.range(0) casts: the time per cast (the
// items_per_second counter) stays flat as the chain grows when naming is linear.
void BM_OutputNameOfCastChain(benchmark::State& state) {
  std::string text = "SELECT x";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "::INT";
  Parse parse = parse_source(text);
  SelectItem item = *File::cast(parse.root())->select_stmt()->select_list()->items().begin();
  for (auto _ : state) benchmark::DoNotOptimize(item.output_name());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OutputNameOfCastChain)->RangeMultiplier(8)->Range(1 << 7, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
