// Type inference over the generated corpus of the parser's tests: the scope of each model (its
// CTEs and FROM items, upstream models answering with eleven typed columns) and its output
// columns and types, per model and in MB/s. Also the cost of one column lookup in scopes of
// growing size (indexed, against the plain scan the index replaces) and of the copy that a nested
// SELECT's scope starts from.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "typing/model_scope.hpp"
#include "typing/output_columns.hpp"
#include "typing/type_scopes.hpp"
#include "parser/ast.hpp"
#include "parser/parse.hpp"
#include "parser/tests/sql_corpus.hpp"

namespace {

using namespace quilm;
using typing::ColumnItems;
using typing::ExprType;
using typing::TypeContext;
using types::SqlType;

const std::vector<parser::Parse>& corpus_models() {
  static const std::vector<parser::Parse> parses = [] {
    std::vector<parser::Parse> out;
    for (const std::string& file : parser::corpus::SqlWriter(20240601).corpus(1 << 20)) {
      parser::Parse parse = parser::parse_source(file);
      if (parser::File::cast(parse.root())->select_stmt()) out.push_back(std::move(parse));
    }
    return out;
  }();
  return parses;
}

// Every model and source table has the corpus's eleven columns.
class CorpusLookups : public typing::ScopeCallbacks {
 public:
  CorpusLookups() {
    const std::pair<const char*, SqlType> columns[] = {
        {"id", SqlType::BigInt{}},           {"customer_id", SqlType::BigInt{}},
        {"amount", SqlType::decimal(18, 2)}, {"created_at", SqlType::timestamp(false)},
        {"status", SqlType::varchar()},      {"region", SqlType::varchar()},
        {"price", SqlType::Double{}},        {"quantity", SqlType::Integer{}},
        {"discount", SqlType::Double{}},     {"updated_at", SqlType::timestamp(true)},
        {"payload", SqlType::Text{}}};
    for (const auto& [name, type] : columns) columns_->emplace_back(name, ExprType{type, true});
  }
  typing::ModelColumns model_columns_by_name(std::string_view) const override { return {columns_}; }
  typing::ModelColumns model_columns_by_path(std::span<const std::string_view>) const override {
    return {columns_};
  }
  std::shared_ptr<const ColumnItems> seed_columns_by_name(std::string_view) const override {
    return nullptr;
  }

 private:
  std::shared_ptr<ColumnItems> columns_ = std::make_shared<ColumnItems>();
};

void BM_TypeCorpusModels(benchmark::State& state) {
  const auto& models = corpus_models();
  const CorpusLookups lookups;
  std::size_t bytes = 0;
  for (const parser::Parse& parse : models) bytes += parse.tree->text().size();
  std::size_t typed = 0;
  std::size_t items = 0;
  for (auto _ : state) {
    typed = 0;
    items = 0;
    for (const parser::Parse& parse : models) {
      TypeContext scope = typing::build_type_scopes(parse.root(), {}, lookups);
      auto statement = *parser::File::cast(parse.root())->select_stmt();
      ColumnItems columns = typing::select_output_columns(statement, scope);
      std::vector<ExprType> types = typing::select_output_types(statement, scope);
      for (const ExprType& t : types) typed += t.ty.is<SqlType::Unknown>() ? 0 : 1;
      items += types.size();
      benchmark::DoNotOptimize(columns);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["models"] = static_cast<double>(models.size());
  state.counters["items"] = static_cast<double>(items);
  state.counters["typed_items"] = static_cast<double>(typed);
  state.counters["us_per_model"] = benchmark::Counter(
      static_cast<double>(models.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_TypeCorpusModels)->Unit(benchmark::kMillisecond);

// The scopes alone, the part of the above that registers CTEs and FROM items.
void BM_BuildCorpusScopes(benchmark::State& state) {
  const auto& models = corpus_models();
  const CorpusLookups lookups;
  for (auto _ : state) {
    for (const parser::Parse& parse : models) {
      benchmark::DoNotOptimize(typing::build_type_scopes(parse.root(), {}, lookups));
    }
  }
  state.counters["us_per_model"] = benchmark::Counter(
      static_cast<double>(models.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_BuildCorpusScopes)->Unit(benchmark::kMillisecond);

// Registering the columns of four upstream models of eleven columns each.
void BM_RegisterRelations(benchmark::State& state) {
  const CorpusLookups lookups;
  const ColumnItems columns = lookups.model_columns_by_name("m").columns.copy();
  const std::string names[] = {"stg_orders", "stg_customers", "stg_products", "stg_regions"};
  for (auto _ : state) {
    TypeContext scope;
    for (const std::string& name : names) {
      for (const auto& [column, type] : columns) scope.add_model_column(name, column, type);
      scope.add_alias(name, name);
    }
    benchmark::DoNotOptimize(scope);
  }
}
BENCHMARK(BM_RegisterRelations);

// A scope with `columns` source columns spread over tables of twenty columns each.
TypeContext source_scope(std::size_t columns) {
  TypeContext scope;
  for (std::size_t i = 0; i < columns; ++i) {
    scope.add_source_column("raw", "table_" + std::to_string(i / 20), "col_" + std::to_string(i),
                            ExprType{SqlType::Integer{}, true});
  }
  return scope;
}

// The column registered last and a name no table has, in a query reading the first table and the
// last one's: an unqualified name is looked up among the tables the query reads only.
void BM_LookupColumn(benchmark::State& state) {
  TypeContext scope = source_scope(static_cast<std::size_t>(state.range(0)));
  scope.add_source_relation("table_0");
  scope.add_source_relation("table_" + std::to_string((state.range(0) - 1) / 20));
  const std::string last = "col_" + std::to_string(state.range(0) - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(scope.lookup_column(std::nullopt, last));
    benchmark::DoNotOptimize(scope.lookup_column("nowhere", "missing"));
  }
}
BENCHMARK(BM_LookupColumn)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_LookupColumnPlainScan(benchmark::State& state) {
  const TypeContext scope = source_scope(static_cast<std::size_t>(state.range(0)));
  const std::string last = ".col_" + std::to_string(state.range(0) - 1);
  auto scan = [&](std::string_view suffix) -> const ExprType* {
    for (const auto& [key, type] : scope.source_columns().entries()) {
      if (std::string_view(key).ends_with(suffix)) return &type;
    }
    return nullptr;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan(last));
    benchmark::DoNotOptimize(scan(".missing"));
  }
}
BENCHMARK(BM_LookupColumnPlainScan)->Arg(1000)->Arg(10000)->Arg(100000);

// The scope of a scalar subquery with one CTE, over a model scope of growing size.
void BM_NestedScope(benchmark::State& state) {
  const TypeContext scope = source_scope(static_cast<std::size_t>(state.range(0)));
  parser::Parse nested = parser::parse_source("WITH w AS (SELECT 1 AS x) SELECT x FROM w");
  auto statement = *parser::File::cast(nested.root())->select_stmt();
  for (auto _ : state) benchmark::DoNotOptimize(typing::select_scope(statement, scope));
}
BENCHMARK(BM_NestedScope)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
