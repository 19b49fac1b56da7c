/*
 * Registers columns, relations, aliases and functions into the scope's copy-on-write maps, and
 * answers column and relation lookups from them. Writes go through edit(), so several
 * registrations first test with get() and skip the write when nothing would change, which keeps a
 * copied scope sharing that map. A qualified lookup resolves one alias step, then searches the
 * derived, model and source maps in that order, and opaque relations answer the shared unknown
 * type. resolve_column layers locals and bare aliases over lookup_column; lookup_column hands
 * unqualified names to lookup_unqualified, which calls back into lookup_column for each own
 * relation.
 */
#include "typing/type_context.hpp"

namespace quilm::typing {

namespace {

// Reserves the exact length, so ("raw", "orders") builds "raw.orders" in one allocation.
std::string join_key(std::string_view relation, std::string_view column) {
  std::string key;
  key.reserve(relation.size() + 1 + column.size());
  key.append(relation).append(".").append(column);
  return key;
}

// A source table is a relation through its table.column keys only, never through its schema.
void append_source_columns(std::vector<ScopeColumn>& out,
                           const std::vector<const ColumnMap::Entry*>& entries,
                           std::size_t prefix_length) {
  for (const ColumnMap::Entry* entry : entries) {
    // prefix_length skips "table." so that "orders.id" leaves "id".
    std::string_view rest = std::string_view(entry->first).substr(prefix_length);
    // A rest that still holds a dot is a longer key, such as raw.orders.id reached through the
    // prefix raw, and is not a column of this table.
    if (rest.find('.') != std::string_view::npos) continue;
    out.push_back({rest, &entry->second});
  }
}

}  // namespace

std::string_view relation_name(std::string_view relation) {
  // "quilm/models/orders" gives "orders"; a key without a slash is returned whole.
  const std::size_t slash = relation.rfind('/');
  return slash == std::string_view::npos ? relation : relation.substr(slash + 1);
}

void TypeContext::add_source_column(std::string_view schema, std::string_view table,
                                    std::string_view column, const ExprType& type) {
  ColumnMap& sources = source_columns_.edit();
  // ("raw", "orders", "id") is stored as "raw.orders.id", and it replaces any earlier type under
  // that key.
  sources.insert_or_assign(join_key(join_key(schema, table), column), type);
  // The two-part key "orders.id" is written only when absent, so the first schema to register that
  // table and column keeps it.
  if (!sources.find(table, column)) sources.insert_or_assign(table, column, type);
}

void TypeContext::add_relation(std::string_view relation, const ColumnItems& columns) {
  add_model_columns(relation, std::make_shared<const ColumnItems>(columns));
  // The self-alias lets alias_target, and so columns_of and lookup_column, resolve the relation's
  // own name.
  add_alias(relation, relation);
  relation_column_lists_.edit().insert_or_assign(relation, columns);
}

void TypeContext::add_model_column(std::string_view relation, std::string_view column,
                                   const ExprType& type) {
  model_columns_.edit().insert_or_assign(relation, column, type);
}

void TypeContext::add_model_columns(std::string_view relation, ColumnList columns) {
  model_columns_.edit().insert_columns(relation, std::move(columns));
}

void TypeContext::add_model_columns(std::string_view relation, const ColumnItems& columns) {
  add_model_columns(relation, std::make_shared<const ColumnItems>(columns));
}

void TypeContext::add_seed_columns(std::string_view relation,
                                   std::shared_ptr<const ColumnItems> columns) {
  add_model_columns(relation, std::move(columns));
  // Testing before writing leaves a shared seeds map uncopied when the seed is already marked.
  if (!seeds_.get().contains(relation)) seeds_.edit().insert_or_assign(relation, Present{});
}

void TypeContext::add_cte_column(std::string_view cte, std::string_view column,
                                 const ExprType& type) {
  derived_columns_.edit().insert_or_assign(cte, column, type);
  add_cte_name(cte);
}

void TypeContext::add_cte_columns(std::string_view cte, ColumnItems columns) {
  // An empty list registers nothing, not even the CTE name, so is_cte stays false for it.
  if (columns.empty()) return;
  derived_columns_.edit().insert_columns(cte,
                                         std::make_shared<const ColumnItems>(std::move(columns)));
  add_cte_name(cte);
}

void TypeContext::add_subquery_columns(std::string_view alias, ColumnItems columns) {
  if (columns.empty()) return;
  add_cte_columns(alias, std::move(columns));
  // The subquery mark lets describe_relation call this relation a subquery rather than a CTE.
  if (!subqueries_.get().contains(alias)) subqueries_.edit().insert_or_assign(alias, Present{});
}

void TypeContext::add_unnamed_subquery_columns(std::string_view key, ColumnItems columns) {
  if (columns.empty()) return;
  // No CTE name and no alias are added, so only first_with_column in lookup_unqualified can reach
  // these columns.
  derived_columns_.edit().insert_columns(key,
                                         std::make_shared<const ColumnItems>(std::move(columns)));
}

void TypeContext::add_cte_name(std::string_view name) {
  // The hash is computed once and reused both for the presence test and for append_absent, which
  // relies on that test having found nothing.
  const std::uint64_t hash = text_hash(name);
  if (ctes_.get().position_hashed(name, hash) != OrderedSet::kAbsent) return;
  ctes_.edit().append_absent(std::string(name), Present{}, hash);
}

void TypeContext::add_opaque_relation(std::string_view name) {
  opaque_relations_.edit().insert_or_assign(name, Present{});
  // Being a CTE makes lookup_column skip model columns of the same name and answer unknown for
  // every column.
  add_cte_name(name);
}

void TypeContext::add_own_relation(std::string_view name) {
  own_relations_.edit().insert_or_assign(name, Present{});
}

void TypeContext::add_looked_up(std::string_view key, LookedUpRelation relation) {
  looked_up_.edit().insert_or_assign(key, std::move(relation));
}

// Flags, presence and length are compared first, so lists of different sizes never reach the loop.
bool operator==(const LookedUpRelation& a, const LookedUpRelation& b) {
  if (a.complete != b.complete || a.table_call != b.table_call ||
      static_cast<bool>(a.columns) != static_cast<bool>(b.columns) ||
      a.columns.size() != b.columns.size())
    return false;
  // The same underlying list needs no column-by-column comparison.
  if (a.columns.same_as(b.columns)) return true;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    if (!same_column(a.columns.at(i), b.columns.at(i))) return false;
  }
  return true;
}

void TypeContext::add_open_relation(std::string_view name) {
  // Unlike add_opaque_relation, this adds no CTE name, so lookup_column still finds the relation's
  // known model columns before the opaque set answers unknown.
  opaque_relations_.edit().insert_or_assign(name, Present{});
}

void TypeContext::add_source_relation(std::string_view table) {
  if (!source_relations_.get().contains(table))
    source_relations_.edit().insert_or_assign(table, Present{});
}

void TypeContext::add_alias(std::string_view alias, std::string_view target) {
  const std::uint64_t hash = text_hash(alias);
  const std::uint32_t at = aliases_.get().position_hashed(alias, hash);
  if (at == OrderedMap<std::string>::kAbsent) {
    aliases_.edit().append_absent(std::string(alias), std::string(target), hash);
  } else if (aliases_.get().at(at).second != target) {  // unchanged: keep sharing the map
    aliases_.edit().replace_at(at, std::string(target));
  }
}

void TypeContext::add_local_column(std::string_view name, const ExprType& type) {
  locals_.edit().insert_or_assign(name, type);
}

void TypeContext::add_field_list(std::string_view name, std::vector<types::ColumnItem> fields) {
  field_lists_.edit().insert_or_assign(name, std::move(fields));
}

void TypeContext::add_function(std::string_view name, types::FunctionSig signature) {
  functions_.edit().insert_or_assign(name, std::move(signature));
}

void TypeContext::add_functions(std::shared_ptr<const FunctionMap> functions) {
  // An empty scope adopts the map itself; an empty incoming map leaves the scope empty and
  // unshared.
  if (functions_.get().empty()) {
    if (!functions->empty()) functions_.share(std::move(functions));
    return;
  }
  // With functions already present, each incoming signature is added in order, replacing any of
  // the same name.
  for (const auto& [name, signature] : functions->entries()) add_function(name, signature);
}

void TypeContext::add_functions_of(const TypeContext& other) {
  if (functions_.get().empty()) {
    // Assigning the copy-on-write member shares the other scope's map rather than copying its
    // entries.
    functions_ = other.functions_;
    return;
  }
  for (const auto& [name, signature] : other.functions().entries()) add_function(name, signature);
}

void TypeContext::set_param_kind(std::string_view name, types::FunctionKind kind) {
  param_kinds_.edit().insert_or_assign(name, kind);
}

std::optional<std::string_view> TypeContext::alias_target(std::string_view name) const {
  if (const std::string* target = aliases_.get().find(name)) return std::string_view(*target);
  return std::nullopt;
}

std::vector<std::string_view> TypeContext::cte_names() const {
  std::vector<std::string_view> out;
  for (const auto& entry : ctes_.get().entries()) out.push_back(entry.first);
  return out;
}

std::vector<ScopeColumn> TypeContext::relation_columns(std::string_view relation) const {
  std::vector<ScopeColumn> out;
  derived_columns_.get().append_columns_of(relation, out);
  return out;
}

std::vector<ScopeColumn> TypeContext::columns_of(std::string_view relation) const {
  if (auto target = alias_target(relation)) relation = *target;
  std::vector<ScopeColumn> out;
  derived_columns_.get().append_columns_of(relation, out);
  model_columns_.get().append_columns_of(relation, out);
  // A source table's columns are listed only when the query's FROM names it.
  if (is_source_relation(relation)) {
    append_source_columns(out, source_columns_.get().with_relation(relation), relation.size() + 1);
  }
  return out;
}

std::vector<ScopeColumn> TypeContext::source_table_columns(std::string_view table) const {
  std::vector<ScopeColumn> out;
  // Unlike columns_of, this skips the is_source_relation check.
  append_source_columns(out, source_columns_.get().with_relation(table), table.size() + 1);
  return out;
}

std::optional<std::string> TypeContext::describe_relation(std::string_view relation) const {
  if (auto target = alias_target(relation)) relation = *target;
  std::string_view what;
  // Subqueries are tested before CTEs because add_subquery_columns registers them as CTEs too.
  if (subqueries_.get().contains(relation)) {
    what = "subquery";
  } else if (is_cte(relation)) {
    what = "CTE";
  } else if (model_columns_.get().has_relation(relation)) {
    what = seeds_.get().contains(relation) ? "seed" : "model";
    // A model or seed held under a path's key is named by its last segment.
    relation = relation_name(relation);
  } else if (is_source_relation(relation) && source_columns_.get().has_relation(relation)) {
    what = "source";
  } else {
    return std::nullopt;
  }
  std::string text(what);
  text.append(" '").append(relation).append("'");
  return text;
}

const ExprType* TypeContext::lookup_column(std::optional<std::string_view> qualifier,
                                           std::string_view name) const {
  if (!qualifier) return lookup_unqualified(name);
  std::string_view relation = *qualifier;
  if (auto target = alias_target(relation)) relation = *target;
  const std::uint64_t hash = text_hash(relation);
  if (const ExprType* t = derived_columns_.get().find(relation, name, hash)) return t;
  // A CTE or subquery holds its own columns only, never those of a model or source table of its
  // name; a star it could not expand made it opaque.
  const bool cte = is_cte(relation);
  // A CTE hides any model of the same name; if the CTE is also opaque, every name is unknown,
  // otherwise it is a miss.
  if (!cte) {
    if (const ExprType* t = model_columns_.get().find(relation, name, hash)) return t;
  }
  if (opaque_relations_.get().contains(relation)) return &shared_unknown_type();
  if (cte) return nullptr;
  // A source table counts only where the query reads it (s.t qualifies the table t too).
  const std::size_t dot = relation.rfind('.');
  const std::string_view table =
      dot == std::string_view::npos ? relation : relation.substr(dot + 1);
  if (is_source_relation(table)) return source_columns_.get().find(relation, name);
  return nullptr;
}

const ExprType* TypeContext::lookup_unqualified(std::string_view name) const {
  // A nested SELECT's own relations first; one whose columns cannot all be known may hold the
  // name, so a name none of them is known to hold is unknown rather than an outer column.
  bool maybe_own = false;
  // For example, if the own relation a is open and lacks x, while an outer relation has x, x is
  // still unknown, because a may hold it.
  for (const auto& [relation, present] : own_relations_.get().entries()) {
    const ExprType* t = lookup_column(relation, name);
    if (!t) continue;
    if (t != &shared_unknown_type()) return t;
    maybe_own = true;
  }
  if (maybe_own) return &shared_unknown_type();
  // Derived columns outrank model columns, and within each map the first registered relation
  // holding the name wins.
  if (const ExprType* t = derived_columns_.get().first_with_column(name)) return t;
  if (const ExprType* t = model_columns_.get().first_with_column(name)) return t;
  // Among the source tables the query reads, in the order it names them.
  for (const auto& [table, present] : source_relations_.get().entries()) {
    if (const ExprType* t = source_columns_.get().find(table, name)) return t;
  }
  // Any opaque relation in scope turns every remaining miss into the unknown type rather than
  // null.
  if (!opaque_relations_.get().empty()) return &shared_unknown_type();
  return nullptr;
}

const ExprType* TypeContext::resolve_column(std::optional<std::string_view> qualifier,
                                            std::string_view name) const {
  if (!qualifier) {
    if (const ExprType* local = locals_.get().find(name)) return local;
    // A column of the relation's name (WITH revenue AS (... AS revenue) SELECT revenue FROM
    // revenue) is the column; the bare alias is a value only where no relation has one.
    if (const ExprType* column = lookup_unqualified(name)) return column;
    // A bare alias answers unknown only when no local and no relation column has that name.
    return aliases_.get().contains(name) ? &shared_unknown_type() : nullptr;
  }
  return lookup_column(qualifier, name);
}

std::optional<types::FunctionKind> TypeContext::param_kind(std::string_view name) const {
  if (const types::FunctionKind* kind = param_kinds_.get().find(name)) return *kind;
  return std::nullopt;
}

}  // namespace quilm::typing
