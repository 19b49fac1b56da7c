// Parser throughput on a generated corpus of about 1 MB of ordinary model and function files
// (the generator of the parser's corpus test): lexing, parsing and tree building together, in
// MB/s, and the tree's memory per source byte; the same on 5 MB of larger models, with the page
// faults each run costs. Also the cost per level of naming a chain of
// casts, which must not grow with the chain.
#include "parser/ast.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/lexer.hpp"
#include "parser/parse.hpp"
#include "parser/tests/sql_corpus.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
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

// About 5 MB of larger analytic models, state.range(0) to state.range(1) KB each (2-16 KB: long
// CTE chains with the negated IN, LIKE and BETWEEN, DOUBLE PRECISION, comma joins, windows, CASE
// and dates; 64-256 KB: outsized ones), parsed one after the other and dropped, as a cold check of
// a workspace does. Page faults per run (minor faults of the process over the timed loop) show
// whether each parse hands its memory back to the kernel and faults it in again; with the default
// allocator settings they should stay near zero.
const std::vector<std::string>& analytic_files(std::size_t min_kb, std::size_t max_kb) {
  static std::map<std::pair<std::size_t, std::size_t>, std::vector<std::string>> corpora;
  auto [it, added] = corpora.try_emplace({min_kb, max_kb});
  if (added)
    it->second = corpus::SqlWriter(20261215).sized_models(5 << 20, min_kb << 10, max_kb << 10);
  return it->second;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_ParseAnalyticCorpus(benchmark::State& state) {
  const auto& files = analytic_files(static_cast<std::size_t>(state.range(0)),
                                     static_cast<std::size_t>(state.range(1)));
  std::size_t bytes = 0;
  std::size_t smallest = SIZE_MAX;
  std::size_t largest = 0;
  for (const auto& f : files) {
    bytes += f.size();
    smallest = std::min(smallest, f.size());
    largest = std::max(largest, f.size());
  }
  std::size_t tokens = 0;
  std::size_t nodes = 0;
  for (const auto& f : files) {
    Parse parse = parse_source(f);
    tokens += parse.tree->token_count();
    nodes += parse.tree->node_count();
  }
  std::size_t errors = 0;
  long faults = minor_faults();
  for (auto _ : state) {
    errors = 0;
    for (const std::string& file : files) {
      Parse parse = parse_source(file);
      errors += parse.errors.size();
      benchmark::DoNotOptimize(parse);
    }
  }
  faults = minor_faults() - faults;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["smallest_file"] = static_cast<double>(smallest);
  state.counters["largest_file"] = static_cast<double>(largest);
  state.counters["parse_errors"] = static_cast<double>(errors);  // the corpus is meant to be clean
  state.counters["source_bytes"] = static_cast<double>(bytes);
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["page_faults_per_run"] =
      static_cast<double>(faults) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseAnalyticCorpus)->Args({2, 16})->Args({64, 256})->Unit(benchmark::kMillisecond);

// A generated model whose select list names one column state.range(0) times ("SELECT x, x, ...
// x FROM t"): one long flat list, the shape that must parse at the rate of ordinary models, in
// MB/s, with the tree's memory per source byte.
void BM_ParseHugeSelectList(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  std::string text = "SELECT ";
  text.reserve(items * 3 + 16);
  for (std::size_t i = 0; i < items; ++i) text += "x, ";
  text += "x FROM t";
  std::size_t tree_bytes = 0;
  for (auto _ : state) {
    Parse parse = parse_source(text);
    tree_bytes = parse.tree->memory_bytes();
    benchmark::DoNotOptimize(parse);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tree_bytes_per_source_byte"] =
      static_cast<double>(tree_bytes) / static_cast<double>(text.size());
}
BENCHMARK(BM_ParseHugeSelectList)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The parent of every token of a parsed text, in token order, as a pass asking each token for its
// node does: the corpus's files, a select list "x, x, ..." of a million items (one node holding
// three million children) and a sum "1+1+..." of a million terms (a chain nested on the left a
// million deep). Tokens per second.
void BM_TokenParents(benchmark::State& state) {
  std::vector<std::string> texts;
  if (state.range(0) == 0) {
    texts = corpus_files();
  } else {
    std::string text = "SELECT ";
    const char* item = state.range(0) == 1 ? "x, " : "1+";
    for (int i = 0; i < 1'000'000; ++i) text += item;
    text += state.range(0) == 1 ? "x FROM t" : "1 AS total FROM t";
    texts.push_back(std::move(text));
  }
  std::vector<Parse> parses;
  std::size_t tokens = 0;
  for (const std::string& text : texts) {
    parses.push_back(parse_source(text));
    tokens += parses.back().tree->token_count();
  }
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const Parse& parse : parses) {
      const auto& tree = *parse.tree;
      const auto count = static_cast<std::uint32_t>(tree.token_count());
      for (std::uint32_t t = 0; t < count; ++t) sum += tree.token_parent(t);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens));
}
BENCHMARK(BM_TokenParents)
    ->ArgName("corpus0_list1_sum2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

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
