#include "typing/type_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/tests/typing_test_util.hpp"

namespace quilm::typing {
namespace {

using typing_test::not_null;
using typing_test::nullable;

std::vector<std::pair<std::string, ExprType>> listed(const std::vector<ScopeColumn>& columns) {
  std::vector<std::pair<std::string, ExprType>> out;
  for (const ScopeColumn& c : columns) out.emplace_back(std::string(c.name), *c.type);
  return out;
}

std::optional<ExprType> found(const ExprType* t) {
  if (!t) return std::nullopt;
  return *t;
}

TEST(TypeContext, TheFirstSourceTableAndColumnPairWins) {
  TypeContext scope;
  scope.add_source_column("s1", "t", "id", not_null("INTEGER"));
  scope.add_source_column("s2", "t", "id", not_null("TEXT"));
  EXPECT_EQ(found(scope.source_columns().find("t.id")), not_null("INTEGER"));
  EXPECT_EQ(found(scope.source_columns().find("s2.t.id")), not_null("TEXT"));
  scope.add_source_relation("t");
  EXPECT_EQ(found(scope.lookup_column("s2.t", "id")), not_null("TEXT"));
  EXPECT_EQ(found(scope.lookup_column("t", "id")), not_null("INTEGER"));
}

TEST(TypeContext, RelationsAliasesAndTheirDescriptions) {
  TypeContext scope;
  scope.add_relation("orders", {{"id", not_null("BIGINT")}, {"total", nullable("DOUBLE")}});
  EXPECT_EQ(found(scope.lookup_column("orders", "id")), not_null("BIGINT"));
  EXPECT_EQ(scope.alias_target("orders"), "orders");
  EXPECT_EQ(scope.describe_relation("orders"), "model 'orders'");
  ASSERT_NE(scope.relation_column_list("orders"), nullptr);
  EXPECT_EQ(scope.relation_column_list("orders")->size(), 2u);

  scope.add_alias("o", "orders");
  EXPECT_EQ(scope.lookup_column("o", "id"), scope.lookup_column("orders", "id"));
  EXPECT_EQ(scope.describe_relation("o"), "model 'orders'");
  // A bare alias used as a value is known, with no type to speak of.
  EXPECT_EQ(scope.resolve_column(std::nullopt, "o"), &shared_unknown_type());
  EXPECT_EQ(scope.lookup_column(std::nullopt, "o"), nullptr);

  scope.add_cte_column("w", "x", not_null("SMALLINT"));
  scope.add_source_column("raw", "events", "at", nullable("TIMESTAMP"));
  EXPECT_EQ(scope.describe_relation("w"), "CTE 'w'");
  // A source table is a relation of the query once a FROM item names it.
  EXPECT_EQ(scope.describe_relation("events"), std::nullopt);
  scope.add_source_relation("events");
  scope.add_source_relation("raw");
  EXPECT_EQ(scope.describe_relation("events"), "source 'events'");
  EXPECT_EQ(scope.describe_relation("raw"), "source 'raw'");
  EXPECT_EQ(scope.describe_relation("nothing"), std::nullopt);

  // A relation named like a column of a relation in scope: the name used as a value is the column.
  scope.add_cte_column("revenue", "revenue", nullable("DOUBLE"));
  scope.add_alias("revenue", "revenue");
  EXPECT_EQ(found(scope.resolve_column(std::nullopt, "revenue")), nullable("DOUBLE"));
  EXPECT_EQ(scope.resolve_column(std::nullopt, "o"), &shared_unknown_type());
}

TEST(TypeContext, LookupOrderAndFallbacks) {
  TypeContext scope;
  scope.add_relation("m", {{"id", not_null("BIGINT")}});
  scope.add_cte_column("m", "id", not_null("SMALLINT"));  // a CTE shadows a model of its name
  scope.add_source_column("s", "xq", "n", not_null("DATE"));
  scope.add_source_relation("xq");
  scope.add_local_column("p", nullable("INTEGER"));
  EXPECT_EQ(found(scope.lookup_column("m", "id")), not_null("SMALLINT"));
  EXPECT_EQ(found(scope.lookup_column(std::nullopt, "id")), not_null("SMALLINT"));
  EXPECT_EQ(found(scope.lookup_column("s.xq", "n")), not_null("DATE"));
  // Locals are only for resolve_column, and only unqualified.
  EXPECT_EQ(found(scope.resolve_column(std::nullopt, "p")), nullable("INTEGER"));
  EXPECT_EQ(scope.lookup_column(std::nullopt, "p"), nullptr);
  EXPECT_EQ(scope.resolve_column("m", "p"), nullptr);
}

// Relations of one name but of different kinds (a CTE named like a source table, two models of
// one last name under their paths' keys, a seed) each answer for their own columns only.
TEST(TypeContext, NamesakesOfEachKindKeepTheirOwnColumns) {
  TypeContext scope;
  scope.add_source_column("raw", "customers", "region", nullable("TEXT"));
  scope.add_cte_column("customers", "col1", nullable("UNKNOWN"));  // its star left unexpanded
  scope.add_model_column("quilm/models/stg_customers", "customer_id", not_null("INTEGER"));
  scope.add_model_column("quilm/models/staging/orders", "status", not_null("INTEGER"));
  scope.add_model_column("quilm/models/marts/orders", "total", nullable("DOUBLE"));
  scope.add_alias("s", "quilm/models/staging/orders");
  scope.add_alias("m", "quilm/models/marts/orders");
  scope.add_seed_columns("quilm/seeds/countries", std::make_shared<const ColumnItems>(
                                                      ColumnItems{{"code", nullable("TEXT")}}));
  scope.add_alias("c", "quilm/seeds/countries");
  struct Case {
    std::string qualifier;
    std::string column;
    std::optional<ExprType> type;
    std::optional<std::string> described;
  };
  const std::vector<Case> cases = {
      // The CTE holds its own columns only: never the source table's of its name, nor another
      // relation's (a star it could not expand would have made it opaque).
      {"customers", "customer_id", std::nullopt, "CTE 'customers'"},
      {"customers", "region", std::nullopt, "CTE 'customers'"},
      {"s", "status", not_null("INTEGER"), "model 'orders'"},
      {"s", "total", std::nullopt, "model 'orders'"},
      {"m", "total", nullable("DOUBLE"), "model 'orders'"},
      {"m", "status", std::nullopt, "model 'orders'"},
      {"c", "code", nullable("TEXT"), "seed 'countries'"},
      {"c", "region", std::nullopt, "seed 'countries'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier + "." + c.column);
    EXPECT_EQ(found(scope.lookup_column(c.qualifier, c.column)), c.type);
    EXPECT_EQ(scope.describe_relation(c.qualifier), c.described);
  }
  EXPECT_EQ(relation_name("quilm/models/staging/orders"), "orders");
  EXPECT_EQ(relation_name("w"), "w");
}

TEST(TypeContext, AnOpaqueRelationAcceptsEveryNameAndIsACte) {
  TypeContext scope;
  scope.add_relation("m", {{"id", not_null("BIGINT")}});
  scope.add_opaque_relation("r");
  EXPECT_TRUE(scope.is_cte("r"));
  EXPECT_EQ(scope.describe_relation("r"), "CTE 'r'");
  EXPECT_EQ(scope.lookup_column("r", "anything"), &shared_unknown_type());
  EXPECT_EQ(scope.lookup_column(std::nullopt, "zz"), &shared_unknown_type());
  EXPECT_EQ(found(scope.lookup_column(std::nullopt, "id")), not_null("BIGINT"));
  // A qualifier names its relation only: a known one without the column, or none at all.
  EXPECT_EQ(scope.lookup_column("m", "zz"), nullptr);
  EXPECT_EQ(scope.lookup_column("x", "zz"), nullptr);
}

// A qualifier names its relation and only it, and an unqualified name is found among the
// relations the query reads: declared source tables no FROM item names are none of them.
TEST(TypeContext, AQualifierNamesItsRelationAndOnlyIt) {
  TypeContext scope;
  scope.add_source_column("raw", "t", "id", not_null("INTEGER"));
  scope.add_source_column("raw", "t", "only_in_t", nullable("TEXT"));
  scope.add_source_column("raw", "u", "id", not_null("BIGINT"));
  scope.add_source_column("raw", "u", "uc", nullable("DATE"));
  scope.add_source_relation("u");
  scope.add_alias("u", "u");
  scope.add_cte_column("w", "id", not_null("SMALLINT"));
  scope.add_alias("w", "w");
  scope.add_subquery_columns("q", {{"k", nullable("INTEGER")}});
  scope.add_model_column("quilm/models/m", "amount", nullable("DOUBLE"));
  scope.add_alias("m", "quilm/models/m");
  // An open model: its known columns keep their types, any other name is unknown.
  scope.add_model_column("quilm/models/p", "known", not_null("DATE"));
  scope.add_open_relation("quilm/models/p");
  scope.add_alias("p", "quilm/models/p");
  struct Case {
    std::optional<std::string> qualifier;
    std::string column;
    std::optional<ExprType> type;
  };
  const std::vector<Case> cases = {
      {"w", "id", not_null("SMALLINT")},
      {"w", "uc", std::nullopt},  // u has it, w does not
      {"q", "id", std::nullopt},
      {"m", "id", std::nullopt},
      {"u", "id", not_null("BIGINT")},
      {"t", "id", std::nullopt},  // declared, read by no FROM item
      {"t", "only_in_t", std::nullopt},
      {"nowhere", "id", std::nullopt},
      {"p", "known", not_null("DATE")},
      {"p", "other", ExprType(shared_unknown_type())},
      {std::nullopt, "uc", nullable("DATE")},
      {std::nullopt, "only_in_t", ExprType(shared_unknown_type())},  // p may hold it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier.value_or("") + "." + c.column);
    EXPECT_EQ(found(scope.lookup_column(c.qualifier, c.column)), c.type);
  }
  // Without the open model, a name only an unread source table has is found nowhere, and an
  // unqualified id is u's, not t's (registered first).
  TypeContext closed;
  closed.add_source_column("raw", "t", "id", not_null("INTEGER"));
  closed.add_source_column("raw", "t", "only_in_t", nullable("TEXT"));
  closed.add_source_column("raw", "u", "id", not_null("BIGINT"));
  closed.add_source_relation("u");
  EXPECT_EQ(closed.lookup_column(std::nullopt, "only_in_t"), nullptr);
  EXPECT_EQ(found(closed.lookup_column(std::nullopt, "id")), not_null("BIGINT"));
  EXPECT_TRUE(closed.columns_of("t").empty());
  EXPECT_EQ(listed(closed.source_table_columns("t")).size(), 2u);
  EXPECT_FALSE(closed.is_cte("quilm/models/p"));
}

TEST(TypeContext, AnEmptyScopeFindsNothing) {
  const TypeContext scope;
  EXPECT_EQ(scope.lookup_column(std::nullopt, "a"), nullptr);
  EXPECT_EQ(scope.resolve_column("t", "a"), nullptr);
  EXPECT_TRUE(scope.columns_of("t").empty());
  EXPECT_FALSE(scope.is_cte("t"));
  EXPECT_EQ(scope.alias_target("t"), std::nullopt);
}

TEST(TypeContext, ListingsComeInRegistrationOrder) {
  TypeContext scope;
  scope.add_source_column("s", "t", "c", not_null("INTEGER"));
  scope.add_source_relation("t");
  scope.add_source_relation("s");
  EXPECT_TRUE(scope.columns_of("s").empty());  // a schema is no relation
  EXPECT_EQ(listed(scope.columns_of("t")),
            (std::vector<std::pair<std::string, ExprType>>{{"c", not_null("INTEGER")}}));

  scope.add_relation("o", {{"b", nullable("TEXT")}, {"a", nullable("DATE")}});
  scope.add_cte_column("o", "z", not_null("SMALLINT"));
  scope.add_relation("o", {{"b", not_null("BIGINT")}});  // replaces b in place
  scope.add_alias("x", "o");
  EXPECT_EQ(listed(scope.columns_of("x")),
            (std::vector<std::pair<std::string, ExprType>>{
                {"z", not_null("SMALLINT")}, {"b", not_null("BIGINT")}, {"a", nullable("DATE")}}));
  EXPECT_EQ(listed(scope.relation_columns("o")),
            (std::vector<std::pair<std::string, ExprType>>{{"z", not_null("SMALLINT")}}));
  EXPECT_TRUE(scope.relation_columns("x").empty());  // no alias resolution there

  scope.add_cte_column("w2", "a", not_null("INTEGER"));
  scope.add_opaque_relation("w1");
  scope.add_cte_column("w2", "b", not_null("INTEGER"));
  EXPECT_EQ(scope.cte_names(), (std::vector<std::string_view>{"o", "w2", "w1"}));
  // Several relations hold a: the first registered decides.
  EXPECT_EQ(found(scope.lookup_column(std::nullopt, "a")), not_null("INTEGER"));
}

// The scans over indexed keys must answer exactly as a scan of every key in registration order,
// also for names that hold dots or are empty.
TEST(TypeContext, IndexedScansAnswerAsPlainScans) {
  const std::vector<std::string> relations = {"a", "ab", "a.b", "", "b", "x.a"};
  const std::vector<std::string> columns = {"c", "b.c", "", "a", "cc", "b"};
  // Without and with a wide relation first, so that the maps are scanned and indexed.
  for (const int padding : {0, 80}) {
    SCOPED_TRACE(padding);
    TypeContext scope;
    ColumnItems wide;
    for (int i = 0; i < padding; ++i) wide.emplace_back("p" + std::to_string(i), not_null("DATE"));
    scope.add_model_columns("pad", wide);
    int n = 0;
    for (const std::string& r : relations) {
      for (const std::string& c : columns) {
        if (++n % 3 == 0) continue;  // leave gaps
        scope.add_model_column(r, c, ExprType{types::SqlType::decimal(n % 38, 0), false});
      }
    }
    auto plain_suffix = [&](std::string_view suffix) -> const ExprType* {
      for (const auto& [key, type] : scope.model_columns().entries()) {
        if (std::string_view(key).ends_with(suffix)) return &type;
      }
      return nullptr;
    };
    auto plain_prefix = [&](std::string_view relation) {
      std::vector<std::string> out;
      for (const auto& [key, type] : scope.model_columns().entries()) {
        if (std::string_view(key).starts_with(std::string(relation) + ".")) {
          out.push_back(key.substr(relation.size() + 1));
        }
      }
      return out;
    };
    // The same keys in a source map, whose scans by suffix are indexed too.
    ColumnMap sources;
    for (const auto& [key, type] : scope.model_columns().entries()) {
      sources.insert_or_assign(key, type);
    }
    auto plain_key = [&](std::string_view wanted) -> const ExprType* {
      for (const auto& [key, type] : scope.model_columns().entries()) {
        if (key == wanted) return &type;
      }
      return nullptr;
    };
    std::vector<std::string> probes = relations;
    probes.insert(probes.end(), columns.begin(), columns.end());
    probes.push_back("zz");
    for (const std::string& p : probes) {
      SCOPED_TRACE(p);
      EXPECT_EQ(scope.lookup_column(std::nullopt, p), plain_suffix("." + p));
      for (const std::string& q : probes) {
        const auto* entry = sources.first_ending_with(q + "." + p);
        EXPECT_EQ(found(entry ? &entry->second : nullptr), found(plain_suffix(q + "." + p))) << q;
        // The key found from its two parts is the one of its joined text, however the dots split.
        EXPECT_EQ(scope.model_columns().find(q, p), plain_key(q + "." + p)) << q;
        EXPECT_EQ(found(sources.find(q, p)), found(plain_key(q + "." + p))) << q;
      }
      std::vector<std::string> rests;
      for (const ScopeColumn& c : scope.columns_of(p)) rests.emplace_back(c.name);
      EXPECT_EQ(rests, plain_prefix(p));
    }

    // Registering present keys again, once the maps are indexed, replaces in place.
    const std::vector<std::string> keys_before = [&] {
      std::vector<std::string> keys;
      for (const auto& [key, type] : scope.model_columns().entries()) keys.push_back(key);
      return keys;
    }();
    scope.add_model_column("a.b", "c", not_null("DATE"));  // the key a.b.c, registered as a, b.c
    scope.add_model_column("x.a", "c", not_null("TIME"));
    std::vector<std::string> keys_after;
    for (const auto& [key, type] : scope.model_columns().entries()) keys_after.push_back(key);
    EXPECT_EQ(keys_after, keys_before);
    EXPECT_EQ(found(scope.lookup_column("a", "b.c")), not_null("DATE"));
    EXPECT_EQ(found(scope.model_columns().find("x", "a.c")), not_null("TIME"));
    EXPECT_EQ(scope.lookup_column(std::nullopt, "c"), plain_suffix(".c"));
    EXPECT_EQ(scope.lookup_column(std::nullopt, "b.c"), plain_suffix(".b.c"));
  }
}

// A relation's columns registered as one list answer exactly as the same columns registered one
// at a time: the same keys in the same order (repeated columns replacing in place), and the same
// indexed scans, small maps growing into indexed ones included.
// Columns another value holds, as a model's readers register them.
class HeldColumns final : public ColumnSource {
 public:
  explicit HeldColumns(ColumnItems items) : items_(std::move(items)) {}
  std::size_t size() const override { return items_.size(); }
  ScopeColumn at(std::size_t i) const override { return {items_[i].first, &items_[i].second}; }

 private:
  ColumnItems items_;
};

TEST(TypeContext, ColumnListsRegisterAsSingleColumns) {
  const std::vector<std::pair<std::string, ColumnItems>> batches = {
      {"a", {{"c", not_null("INTEGER")}, {"b.c", nullable("TEXT")}, {"c", not_null("DATE")}}},
      {"a.b", {{"c", not_null("TIME")}, {"", nullable("DOUBLE")}}},
      {"", {{"x", not_null("BIGINT")}}},
      {"wide", {}},
      {"a", {{"d", nullable("DATE")}, {"c", not_null("TEXT")}}},
  };
  ColumnItems wide;
  for (int i = 0; i < 40; ++i) wide.emplace_back("w" + std::to_string(i % 30), not_null("BIGINT"));
  TypeContext one_by_one;
  TypeContext as_lists;
  TypeContext as_sources;  // read in place from a source, as a model's readers do
  for (auto [relation, columns] : batches) {
    if (relation == "wide") columns = wide;
    for (const auto& [column, type] : columns) one_by_one.add_model_column(relation, column, type);
    as_lists.add_model_columns(relation, columns);
    as_sources.add_model_columns(relation,
                                 std::shared_ptr<const ColumnSource>(
                                     std::make_shared<const HeldColumns>(columns)));
  }
  EXPECT_EQ(as_lists.model_columns(), one_by_one.model_columns());
  EXPECT_EQ(as_sources.model_columns(), one_by_one.model_columns());
  for (const std::string name : {"a", "a.b", "", "b", "c", "b.c", "x", "w3", "wide", "d"}) {
    SCOPED_TRACE(name);
    for (const TypeContext* scope : {&as_lists, &as_sources}) {
      EXPECT_EQ(found(scope->model_columns().first_with_column(name)),
                found(one_by_one.model_columns().first_with_column(name)));
      EXPECT_EQ(listed(scope->columns_of(name)), listed(one_by_one.columns_of(name)));
      EXPECT_EQ(found(scope->lookup_column("a", name)), found(one_by_one.lookup_column("a", name)));
    }
  }
  // A source's column replaced or added to: the scope's own copy changes, the source does not.
  const auto source = std::make_shared<const HeldColumns>(
      ColumnItems{{"id", not_null("BIGINT")}, {"total", nullable("DOUBLE")}});
  TypeContext reader;
  reader.add_model_columns("m", std::shared_ptr<const ColumnSource>(source));
  const TypeContext kept = reader;
  reader.add_model_column("m", "total", not_null("TEXT"));
  reader.add_model_column("m", "extra", nullable("TIME"));
  EXPECT_EQ(found(reader.lookup_column("m", "total")), not_null("TEXT"));
  EXPECT_EQ(found(reader.lookup_column("m", "extra")), nullable("TIME"));
  EXPECT_EQ(found(kept.lookup_column("m", "total")), nullable("DOUBLE"));
  EXPECT_EQ(*source->at(1).type, nullable("DOUBLE"));
  EXPECT_EQ(kept.lookup_column("m", "extra"), nullptr);
}

TEST(TypeContext, ACopyIsIndependentAndEqualUntilChanged) {
  TypeContext scope;
  scope.add_source_column("s", "t", "c", not_null("INTEGER"));
  scope.add_relation("m", {{"id", not_null("BIGINT")}});
  scope.set_expected_result(types::SqlType::Integer{});
  TypeContext copy = scope;
  EXPECT_EQ(copy, scope);
  copy.add_cte_column("w", "x", nullable("DATE"));
  copy.add_alias("o", "m");
  EXPECT_NE(copy, scope);
  EXPECT_FALSE(scope.is_cte("w"));
  EXPECT_EQ(scope.alias_target("o"), std::nullopt);
  EXPECT_EQ(found(copy.lookup_column("o", "id")), not_null("BIGINT"));

  TypeContext other;
  other.add_source_column("s", "t", "c", not_null("INTEGER"));
  other.add_relation("m", {{"id", not_null("BIGINT")}});
  EXPECT_NE(other, scope);  // the expected result differs
  other.set_expected_result(types::SqlType::Integer{});
  EXPECT_EQ(other, scope);
}

// A column list registered whole is shared with its registrant: a later registration that
// replaces one of its columns, or adds a column to its relation, changes only the scope that
// registers, never the list or another scope holding it; scans keep registration order across
// shared lists and lists the scope made itself; and equal keys compare equal however held.
TEST(TypeContext, SharedColumnListsChangeOnlyTheScopeThatRegisters) {
  const auto shared = std::make_shared<const ColumnItems>(
      ColumnItems{{"id", not_null("BIGINT")}, {"total", nullable("DOUBLE")}});
  const ColumnItems before = *shared;
  TypeContext scope;
  scope.add_model_column("a", "total", not_null("DATE"));
  scope.add_model_columns("m", shared);
  scope.add_model_columns("n", shared);
  scope.add_model_columns("n", shared);  // the same list again: nothing changes
  scope.add_model_columns("n", before);  // an equal list: nothing changes either
  const TypeContext kept = scope;

  scope.add_model_column("m", "total", not_null("TEXT"));  // replaces in place
  scope.add_model_column("m", "extra", nullable("TIME"));  // appended after n's columns
  scope.add_model_columns("n", {{"id", not_null("SMALLINT")}, {"more", nullable("DATE")}});
  EXPECT_EQ(*shared, before);
  EXPECT_EQ(found(kept.lookup_column("m", "total")), nullable("DOUBLE"));
  EXPECT_EQ(found(kept.lookup_column("n", "id")), not_null("BIGINT"));
  EXPECT_EQ(kept.lookup_column("m", "extra"), nullptr);
  EXPECT_EQ(found(scope.lookup_column("m", "total")), not_null("TEXT"));
  EXPECT_EQ(found(scope.lookup_column("n", "id")), not_null("SMALLINT"));

  std::vector<std::string> keys;
  for (const auto& [key, type] : scope.model_columns().entries()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a.total", "m.id", "m.total", "n.id", "n.total",
                                            "m.extra", "n.more"}));
  EXPECT_EQ(
      listed(scope.columns_of("m")),
      (std::vector<std::pair<std::string, ExprType>>{
          {"id", not_null("BIGINT")}, {"total", not_null("TEXT")}, {"extra", nullable("TIME")}}));
  // The first registered key ending in .total is a's, ahead of both shared lists.
  EXPECT_EQ(found(scope.lookup_column(std::nullopt, "total")), not_null("DATE"));
  EXPECT_EQ(found(scope.lookup_column(std::nullopt, "more")), nullable("DATE"));

  // The same keys registered one by one: equal; one type changed: not equal.
  TypeContext one_by_one;
  for (const auto& [key, type] : scope.model_columns().entries()) {
    const std::size_t dot = key.find('.');
    one_by_one.add_model_column(key.substr(0, dot), key.substr(dot + 1), type);
  }
  EXPECT_EQ(one_by_one.model_columns(), scope.model_columns());
  TypeContext other = kept;
  other.add_model_columns("n", {{"total", not_null("DOUBLE")}});
  EXPECT_FALSE(other.model_columns() == kept.model_columns());
  EXPECT_EQ(kept, TypeContext(kept));
}

types::FunctionSig signature(std::string name, std::string return_text) {
  types::FunctionSig sig;
  sig.name = std::move(name);
  sig.return_text = std::move(return_text);
  return sig;
}

// A map of functions registered at once is shared, never changed through a scope: a later
// registration in either scope (or a copy of it) leaves the map and the other scopes as they were,
// and the entries, their order and the replacements are those of registering them one by one.
TEST(TypeContext, SharedFunctionsChangeOnlyTheScopeThatRegisters) {
  auto shared = std::make_shared<FunctionMap>();
  shared->insert_or_assign("f", signature("f", "INTEGER"));
  shared->insert_or_assign("g", signature("g", "TEXT"));
  const FunctionMap before = *shared;

  TypeContext one_by_one;
  one_by_one.add_function("h", signature("h", "DATE"));
  for (const auto& [name, sig] : shared->entries()) one_by_one.add_function(name, sig);
  TypeContext with_one;
  with_one.add_function("h", signature("h", "DATE"));
  with_one.add_functions(shared);
  EXPECT_EQ(with_one, one_by_one);

  TypeContext a;
  a.add_functions(shared);
  TypeContext b;
  b.add_functions_of(a);
  TypeContext copy = a;
  a.add_function("g", signature("g", "BIGINT"));
  b.add_function("k", signature("k", "BOOLEAN"));
  EXPECT_EQ(*shared, before);
  EXPECT_EQ(copy.functions(), before);
  EXPECT_EQ(a.function("g")->return_text, "BIGINT");
  EXPECT_EQ(a.functions().entries().front().first, "f");
  EXPECT_EQ(b.functions().size(), 3u);
  EXPECT_EQ(b.function("g")->return_text, "TEXT");

  TypeContext empty;
  empty.add_functions(std::make_shared<FunctionMap>());
  EXPECT_EQ(empty, TypeContext());
}

}  // namespace
}  // namespace quilm::typing
