// Parser throughput on a generated corpus of about 1 MB of realistic model and function files:
// lexing, parsing and tree building together, in MB/s, and the tree's memory per source byte.
#include "parser/fenced_blocks.hpp"
#include "parser/lexer.hpp"
#include "parser/parse.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

class CorpusWriter {
 public:
  explicit CorpusWriter(unsigned seed) : rng_(seed) {}

  std::vector<std::string> corpus(std::size_t target_bytes) {
    std::vector<std::string> files;
    std::size_t total = 0;
    for (int i = 0; total < target_bytes; ++i) {
      std::string file = i % 5 == 4 ? function_file(i) : model_file(i);
      // Files are parsed after masking, as the server does.
      file = quilm::parser::mask_fenced_blocks(file);
      total += file.size();
      files.push_back(std::move(file));
    }
    return files;
  }

 private:
  std::size_t pick(std::size_t n) { return rng_() % n; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[pick(N)];
  }

  std::string column() {
    static const char* names[] = {"id",       "customer_id", "amount", "created_at",
                                  "status",   "region",      "price",  "quantity",
                                  "discount", "updated_at",  "payload"};
    return pick(names);
  }

  std::string qualified() { return std::string(pick({"o", "c", "p", "s"})) + "." + column(); }

  std::string expression(int depth = 0) {
    switch (depth > 2 ? pick(3) : pick(11)) {
      case 0:
        return qualified();
      case 1:
        return std::to_string(pick(1000));
      case 2:
        return "'" + column() + "_value'";
      case 3:
        return "CAST(" + qualified() + " AS DECIMAL(18, 2))";
      case 4:
        return column() + "::" + pick({"INTEGER", "VARCHAR", "DATE", "DOUBLE"});
      case 5:
        return "COALESCE(" + expression(depth + 1) + ", " + expression(depth + 1) + ")";
      case 6:
        return "CASE WHEN " + condition(depth + 1) + " THEN " + expression(depth + 1) + " WHEN " +
               condition(depth + 1) + " THEN " + expression(depth + 1) + " ELSE NULL END";
      case 7:
        return expression(depth + 1) + " " + pick({"+", "-", "*", "/"}) + " " +
               expression(depth + 1);
      case 8:
        return "(" + expression(depth + 1) + ")";
      case 9:
        return "payload ->> '" + column() + "'";
      default:
        return "DATE_TRUNC('month', " + qualified() + ")";
    }
  }

  std::string condition(int depth = 0) {
    switch (pick(6)) {
      case 0:
        return qualified() + " = " + expression(depth + 1);
      case 1:
        return qualified() + " IS NOT NULL";
      case 2:
        return qualified() + " IN (1, 2, 3, 5, 8)";
      case 3:
        return qualified() + " BETWEEN 10 AND 100";
      case 4:
        return qualified() + " LIKE '%" + column() + "%'";
      default:
        return "NOT " + qualified() + " > " + std::to_string(pick(50));
    }
  }

  std::string select_item(int i) {
    switch (pick(5)) {
      case 0:
        return "SUM(" + qualified() + ") OVER (PARTITION BY " + qualified() + " ORDER BY " +
               qualified() + " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS running_" +
               std::to_string(i);
      case 1:
        return "COUNT(DISTINCT " + qualified() + ") FILTER (WHERE " + condition() + ") AS n_" +
               std::to_string(i);
      default:
        return expression() + " AS col_" + std::to_string(i);
    }
  }

  std::string source() {
    return pick(3) == 0 ? "quilm.sources.raw." + column() + "s"
                        : "quilm.models.stg_" + std::to_string(pick(200));
  }

  std::string select(int items, bool aggregate) {
    std::string s = "SELECT\n";
    for (int i = 0; i < items; ++i) s += "    " + select_item(i) + (i + 1 < items ? ",\n" : "\n");
    s += "FROM " + source() + " AS o\n";
    s += std::string(pick({"LEFT JOIN ", "INNER JOIN ", "JOIN "})) + source() +
         " c ON c.id = o.customer_id\n";
    if (pick(2)) s += "LEFT JOIN " + source() + " p ON p.id = o.id AND p.region = c.region\n";
    s += "WHERE " + condition() + "\n  AND (" + condition() + " OR " + condition() + ")\n";
    if (aggregate) s += "GROUP BY 1, 2\nHAVING COUNT(*) > 1\n";
    return s;
  }

  std::string model_file(int n) {
    std::string s =
        "---\nname: model_" + std::to_string(n) + "\nmaterialized: table\ntags: [daily]\n---\n";
    s += "-- Model " + std::to_string(n) + ": generated for the parser benchmark.\n";
    int ctes = 2 + static_cast<int>(pick(3));
    s += "WITH ";
    for (int i = 0; i < ctes; ++i) {
      s += "cte_" + std::to_string(i) + " AS (\n" + select(4 + static_cast<int>(pick(6)), pick(2)) +
           ")";
      s += i + 1 < ctes ? ",\n" : "\n";
    }
    s += select(6 + static_cast<int>(pick(8)), true);
    s += "ORDER BY 1 DESC NULLS LAST\nLIMIT 1000\n";
    return s;
  }

  std::string function_file(int n) {
    std::string s;
    for (int i = 0; i < 6; ++i) {
      s += "---\ndescription: helper " + std::to_string(i) +
           "\nbackends: [duckdb, snowflake]\n---\n";
      s += "quilm.define f" + std::to_string(n) + "_" + std::to_string(i) +
           "(a: Expr<DOUBLE>, b: Expr<INTEGER> = 1, t: TableExpr<{id: INT, ..rest}>) -> "
           "Expr<DECIMAL(18)> AS (\n  " +
           expression() + " + a * b\n)\n\n";
    }
    s += "quilm.extern warehouse.udf_" + std::to_string(n) + "(x: Expr<TEXT>) -> Expr<TEXT>\n";
    return s;
  }

  std::mt19937 rng_;
};

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> files = CorpusWriter(20240601).corpus(1 << 20);
  return files;
}

std::size_t corpus_bytes() {
  std::size_t total = 0;
  for (const auto& f : corpus()) total += f.size();
  return total;
}

void BM_ParseCorpus(benchmark::State& state) {
  const auto& files = corpus();
  std::size_t tree_bytes = 0;
  std::size_t errors = 0;
  for (auto _ : state) {
    tree_bytes = 0;
    errors = 0;
    for (const std::string& file : files) {
      quilm::parser::Parse parse = quilm::parser::parse_source(file);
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
  const auto& files = corpus();
  for (auto _ : state) {
    for (const std::string& file : files) benchmark::DoNotOptimize(quilm::parser::tokenize(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_LexCorpus)->Unit(benchmark::kMillisecond);

void BM_MaskCorpus(benchmark::State& state) {
  const auto& files = corpus();
  for (auto _ : state) {
    for (const std::string& file : files)
      benchmark::DoNotOptimize(quilm::parser::mask_fenced_blocks(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_MaskCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
