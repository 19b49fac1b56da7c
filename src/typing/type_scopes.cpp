#include "typing/type_scopes.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "typing/output_columns.hpp"
#include "base/text.hpp"

namespace quilm::typing {

namespace {

using K = parser::SyntaxKind;

std::string join_segments(const std::vector<std::string_view>& segments) {
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) joined += '_';
    joined += segments[i];
  }
  return joined;
}

// quilm.functions.f(...) [alias]: the call's columns when they can be known, under the alias or
// the function's name; otherwise the relation's columns are unknown.
void register_path_call(const parser::QuilmPathCall& call, const FromItem& item,
                        const ScopeCallbacks& callbacks, TypeContext& scope) {
  std::string_view name = item.alias.value_or(item.name);
  if (auto columns = callbacks.function_walk_entry(call, scope)) {
    scope.add_model_columns(name, std::make_shared<const ColumnItems>(std::move(*columns)));
  } else if (!name.empty() && callbacks.is_table_function_call(call)) {
    scope.add_opaque_relation(name);
  } else if (!name.empty()) {
    scope.add_open_relation(name);
  }
  if (!name.empty()) scope.add_alias(name, name);
}

// A source table the query reads, under its table name: its declared columns, or, when it
// declares none (or is not declared), columns that cannot be known.
void register_source_table(std::string_view table, std::string_view name, TypeContext& scope) {
  scope.add_source_relation(table);
  if (scope.source_table_columns(table).empty()) scope.add_open_relation(table);
  scope.add_alias(name, table);
}

// quilm.seeds..., quilm.models..., quilm.sources...: a seed by its joined path, else the model
// the whole path names, each under its path's key; a source is read under its table name (a
// model named like the table is another relation). A model whose star stands for columns that
// cannot be known is open; a path that names nothing known, too (its columns cannot be known).
void register_path_ref(const FromItem& item, const ScopeCallbacks& callbacks, TypeContext& scope) {
  const std::string_view name = item.alias.value_or(item.name);
  if (std::shared_ptr<const ColumnItems> seed = callbacks.seed_columns_by_name(item.joined_path)) {
    scope.add_seed_columns(item.relation_key, std::move(seed));
  } else if (item.names_a_source) {
    register_source_table(item.name, name, scope);
    return;
  } else if (ModelColumns model = callbacks.model_columns_by_path(item.segments)) {
    scope.add_model_columns(item.relation_key, std::move(model.columns));
    if (!model.complete) scope.add_open_relation(item.relation_key);
  } else {
    if (name.empty()) return;
    scope.add_open_relation(name);
    scope.add_alias(name, name);
    return;
  }
  scope.add_alias(name, item.relation_key);
}

// A plain table name: a CTE in scope (only its alias is new), a model of that name, a declared
// source table of that name, else a table whose columns cannot be known.
void register_table_name(const FromItem& item, const ScopeCallbacks& callbacks,
                         TypeContext& scope) {
  if (scope.is_cte(item.name)) {
    if (item.alias) scope.add_alias(*item.alias, item.name);
    return;
  }
  if (ModelColumns model = callbacks.model_columns_by_name(item.name)) {
    scope.add_model_columns(item.name, std::move(model.columns));
    if (!model.complete) scope.add_open_relation(item.name);
  } else if (!scope.source_table_columns(item.name).empty()) {
    register_source_table(item.name, item.alias.value_or(item.name), scope);
    return;
  } else {
    scope.add_open_relation(item.name);
  }
  scope.add_alias(item.alias.value_or(item.name), item.name);
}

// A table function of the database (generate_series(...) g, a VALUES list): its columns cannot
// be known.
void register_unknown_table(const FromItem& item, TypeContext& scope) {
  if (item.name.empty()) return;
  scope.add_open_relation(item.name);
  scope.add_alias(item.name, item.name);
}

// The key under which a subquery written without an alias registers its columns: no query can
// write it as a qualifier, and each such subquery of a tree has its own.
std::string unnamed_subquery_key(const parser::SelectStmt& statement) {
  return "(subquery at " + std::to_string(parser::span_of(statement.syntax()).start) + ")";
}

// The columns a registered FROM item holds in `scope`, and the relation they are registered
// under; no columns when they cannot be known (a table function, a relation nothing declares, a
// subquery or CTE whose columns are unknown).
StarRelation registered_columns(const parser::TableRef& table, const TypeContext& scope) {
  std::optional<FromItem> item = read_from_item(table);
  // A call of a function that is no quilm.functions one, or what is left of a broken item:
  // named by its text.
  if (!item || (item->kind == FromItem::Kind::Unknown && !item->alias)) {
    return {std::string(table.alias().value_or(
                trim_unicode(parser::text_without_trailing_trivia(table.syntax())))),
            std::nullopt};
  }
  std::vector<std::string> names;
  if (item->alias) {
    names.emplace_back(*item->alias);
  } else if (item->kind == FromItem::Kind::Subquery) {
    names.push_back(unnamed_subquery_key(*table.subquery()->select_stmt()));
  } else {
    // A seed or model registers under its path's key, a source under its table name.
    if (item->kind == FromItem::Kind::PathRef) names.emplace_back(item->relation_key);
    names.emplace_back(item->name);
  }
  const bool named = item->alias || item->kind != FromItem::Kind::Subquery;
  for (const std::string& name : names) {
    const std::string_view relation = scope.alias_target(name).value_or(name);
    // Shown to the user: a path's key by its last segment.
    const std::string shown = named ? std::string(relation_name(relation)) : std::string();
    if (scope.opaque_relations().contains(relation)) return {shown, std::nullopt};
    std::vector<ScopeColumn> columns = scope.columns_of(name);
    if (!columns.empty()) return {shown, std::move(columns)};
  }
  return {named ? names.back() : std::string(), std::nullopt};
}

// Appends the relation's columns; false past the expansion's cap.
bool append_columns(const std::vector<ScopeColumn>& found, ColumnItems& columns) {
  for (const ScopeColumn& column : found) {
    if (columns.size() == kMaxResolvedColumns) return false;
    columns.emplace_back(std::string(column.name), *column.type);
  }
  return true;
}

// The columns a star item stands for: those of the relation it names (t.*), else of every FROM
// and JOIN item in order. False when some cannot be known, or past the expansion's cap.
bool expand_star(const parser::SelectItem& item, const parser::SelectStmt& statement,
                 const TypeContext& scope, ColumnItems& columns) {
  bool known = true;
  for (const StarRelation& relation :
       star_relations(item.star_qualifier(), statement, scope, false)) {
    if (!relation.columns) {
      known = false;
    } else if (!append_columns(*relation.columns, columns)) {
      return false;
    }
  }
  return known;
}

// (SELECT ...) [alias]: the subquery's items become derived columns of the alias, typed in a copy
// of the scope that also holds the subquery's own FROM items; a star stands for the columns it
// covers, and makes the subquery's columns unknown when it cannot be expanded. Without an alias
// the columns are found by their names alone.
void register_subquery(const parser::SelectStmt& statement, std::optional<std::string_view> alias,
                       const ScopeCallbacks& callbacks, TypeContext& scope, TypingDepth depth) {
  auto list = statement.select_list();
  if (!list || depth.exhausted()) return;
  TypeContext inner = scope;
  register_with_ctes(statement, callbacks, inner, depth.deeper());
  register_scope_items(statement, callbacks, inner, depth.deeper());
  std::vector<ExprType> types = select_output_types(statement, inner, depth.deeper());
  ColumnItems columns;
  std::size_t position = 0;
  for (parser::SelectItem item : list->items()) {
    ++position;
    if (item.is_star()) {
      columns.emplace_back(std::string(), shared_unknown_type());  // expanded below
      continue;
    }
    std::optional<parser::ColumnRef> ref;
    if (auto expr = item.first_expr()) ref = expr->column_ref();
    std::string name;
    if (auto item_alias = item.alias()) {
      name = *item_alias;
    } else if (ref) {
      name = ref->name;
    } else {
      name = "col";
      name += std::to_string(position);
    }
    const ExprType& type = position <= types.size() ? types[position - 1] : shared_unknown_type();
    columns.emplace_back(std::move(name), type);
  }
  bool known = true;
  columns = expand_star_items(statement, std::move(columns), inner, known);
  if (alias) {
    scope.add_subquery_columns(*alias, std::move(columns));
    scope.add_alias(*alias, *alias);
    if (!known) scope.add_opaque_relation(*alias);
  } else {
    const std::string key = unnamed_subquery_key(statement);
    scope.add_unnamed_subquery_columns(key, std::move(columns));
    if (!known) scope.add_opaque_relation(key);
  }
}

// The key of a lookup's answer among those a scope keeps: the lookup's letter, then what it was
// asked for (a call by its node and text, so a call of another tree finds no answer).
std::string lookup_key(char lookup, std::string_view asked) {
  std::string key(1, lookup);
  key += '\x1f';
  key += asked;
  return key;
}
std::string path_lookup_key(std::span<const std::string_view> segments) {
  std::string joined;
  for (const std::string_view segment : segments) joined.append(segment).push_back('\x1f');
  return lookup_key('p', joined);
}
std::string call_lookup_key(char lookup, const parser::QuilmPathCall& call) {
  return lookup_key(lookup, std::to_string(call.syntax().index()) + "\x1f" +
                                std::string(call.syntax().text()));
}

// Answers each lookup with the real one and keeps the answer in `keep`.
class RecordingLookups final : public ScopeCallbacks {
 public:
  RecordingLookups(const ScopeCallbacks& real, TypeContext& keep) : real_(real), keep_(keep) {}
  ModelColumns model_columns_by_name(std::string_view model) const override {
    return kept(lookup_key('m', model), real_.model_columns_by_name(model));
  }
  ModelColumns model_columns_by_path(std::span<const std::string_view> segments) const override {
    return kept(path_lookup_key(segments), real_.model_columns_by_path(segments));
  }
  std::shared_ptr<const ColumnItems> seed_columns_by_name(
      std::string_view joined_path) const override {
    std::shared_ptr<const ColumnItems> answer = real_.seed_columns_by_name(joined_path);
    keep_.add_looked_up(lookup_key('s', joined_path), {ColumnList(answer), true, false});
    return answer;
  }
  std::optional<ColumnItems> function_walk_entry(const parser::QuilmPathCall& call,
                                                 const TypeContext& caller) const override {
    std::optional<ColumnItems> answer = real_.function_walk_entry(call, caller);
    LookedUpRelation kept;
    if (answer) kept.columns = std::make_shared<const ColumnItems>(*answer);
    keep_.add_looked_up(call_lookup_key('c', call), std::move(kept));
    return answer;
  }
  bool is_table_function_call(const parser::QuilmPathCall& call) const override {
    const bool answer = real_.is_table_function_call(call);
    keep_.add_looked_up(call_lookup_key('t', call), {ColumnList(), true, answer});
    return answer;
  }

 private:
  ModelColumns kept(std::string_view key, ModelColumns answer) const {
    keep_.add_looked_up(key, {answer.columns, answer.complete, false});
    return answer;
  }
  const ScopeCallbacks& real_;
  TypeContext& keep_;
};

// Answers each lookup with what the scope kept of it; a lookup it did not keep finds nothing.
class KeptLookups final : public ScopeCallbacks {
 public:
  explicit KeptLookups(const TypeContext& scope) : scope_(scope) {}
  ModelColumns model_columns_by_name(std::string_view model) const override {
    return kept_model(lookup_key('m', model));
  }
  ModelColumns model_columns_by_path(std::span<const std::string_view> segments) const override {
    return kept_model(path_lookup_key(segments));
  }
  std::shared_ptr<const ColumnItems> seed_columns_by_name(
      std::string_view joined_path) const override {
    const LookedUpRelation* kept = scope_.looked_up(lookup_key('s', joined_path));
    return kept ? kept->columns.items() : nullptr;
  }
  std::optional<ColumnItems> function_walk_entry(const parser::QuilmPathCall& call,
                                                 const TypeContext&) const override {
    const LookedUpRelation* kept = scope_.looked_up(call_lookup_key('c', call));
    if (!kept || !kept->columns) return std::nullopt;
    return kept->columns.copy();
  }
  bool is_table_function_call(const parser::QuilmPathCall& call) const override {
    const LookedUpRelation* kept = scope_.looked_up(call_lookup_key('t', call));
    return kept && kept->table_call;
  }

 private:
  ModelColumns kept_model(std::string_view key) const {
    const LookedUpRelation* kept = scope_.looked_up(key);
    if (!kept) return {};
    return {kept->columns, kept->complete};
  }
  const TypeContext& scope_;
};

}  // namespace

void keep_nested_lookups(const syntax::TreePtr& tree, std::span<const FromItem> items,
                         const ScopeCallbacks& callbacks, TypeContext scratch,
                         TypeContext& keep) {
  if (items.empty()) return;
  const RecordingLookups recording(callbacks, keep);
  register_from_items(tree, items, recording, scratch);
}

TypeContext subquery_scope(const parser::SelectStmt& statement, const TypeContext& scope,
                           TypingDepth depth) {
  TypeContext inner = scope;
  inner.set_expected_result(std::nullopt);
  if (depth.exhausted()) return inner;
  const KeptLookups lookups(scope);
  register_with_ctes(statement, lookups, inner, depth.deeper());
  inner.clear_own_relations();
  const std::vector<FromItem> items = read_from_items(statement);
  register_from_items(statement.syntax().tree(), items, lookups, inner, depth.deeper());
  for (const FromItem& item : items) {
    const std::string_view name = item.alias.value_or(item.name);
    if (!name.empty()) inner.add_own_relation(name);
  }
  return inner;
}

TypeContext select_scope(const parser::SelectStmt& statement, const TypeContext& scope,
                         TypingDepth depth) {
  TypeContext nested = scope;
  nested.set_expected_result(std::nullopt);
  auto with = statement.with_clause();
  if (!with || depth.exhausted()) return nested;
  bool recursive = with->is_recursive();
  for (parser::Cte cte : with->ctes()) {
    auto name = cte.name();
    if (!name) continue;
    if (recursive) nested.add_cte_columns(*name, declared_unknown_columns(cte));
    nested.add_cte_columns(*name, subquery_columns(cte.syntax(), nested, depth.deeper()));
    nested.add_alias(*name, *name);
  }
  return nested;
}

std::vector<StarRelation> star_relations(std::optional<std::string_view> qualifier,
                                         const parser::SelectStmt& statement,
                                         const TypeContext& scope, bool skip_from_paths) {
  std::vector<StarRelation> relations;
  if (qualifier) {
    const std::string_view relation = scope.alias_target(*qualifier).value_or(*qualifier);
    StarRelation& named = relations.emplace_back(StarRelation{std::string(relation), {}});
    if (scope.opaque_relations().contains(relation)) return relations;
    std::vector<ScopeColumn> found = scope.columns_of(*qualifier);
    if (!found.empty()) named.columns = std::move(found);
    return relations;
  }
  auto from = statement.from_clause();
  if (!from) return relations;
  // The FROM clause's own items come first, then the joined ones.
  const auto direct = static_cast<std::size_t>(
      std::ranges::distance(parser::children_as<parser::TableRef>(from->syntax())));
  std::size_t position = 0;
  for (const parser::TableRef& table : from->table_refs()) {
    const bool skipped = skip_from_paths && position++ < direct && table.path_ref().has_value();
    if (skipped) continue;
    StarRelation relation = registered_columns(table, scope);
    // An item without a word (a FROM clause cut short) stands for nothing.
    if (!relation.name.empty() || relation.columns || table.subquery())
      relations.push_back(std::move(relation));
  }
  return relations;
}

ColumnItems expand_star_items(const parser::SelectStmt& statement, ColumnItems columns,
                              const TypeContext& scope, bool& known) {
  auto list = statement.select_list();
  if (!list) return columns;
  std::vector<bool> stars;
  stars.reserve(columns.size());
  for (parser::SelectItem item : list->items()) {
    if (stars.size() == columns.size()) break;
    stars.push_back(item.is_star());
  }
  if (std::find(stars.begin(), stars.end(), true) == stars.end()) return columns;
  // The columns the statement selects by name win over those of the same name a star stands for
  // (as in a model's schema): a CTE of models that read each other then keeps its size.
  std::unordered_set<std::string> selected;
  for (std::size_t i = 0; i < stars.size(); ++i) {
    if (!stars[i]) selected.insert(columns[i].first);
  }
  ColumnItems expanded;
  expanded.reserve(columns.size());
  std::size_t position = 0;
  for (parser::SelectItem item : list->items()) {
    if (position == stars.size()) break;
    ColumnItem& column = columns[position];
    if (!stars[position++]) {
      expanded.push_back(std::move(column));
      continue;
    }
    ColumnItems found;
    if (!expand_star(item, statement, scope, found)) known = false;
    for (ColumnItem& star_column : found) {
      if (expanded.size() == kMaxResolvedColumns) {
        known = false;
        break;
      }
      if (!selected.contains(star_column.first)) expanded.push_back(std::move(star_column));
    }
  }
  return expanded;
}

void register_with_ctes(const parser::SelectStmt& statement, const ScopeCallbacks& callbacks,
                        TypeContext& scope, TypingDepth depth) {
  auto with = statement.with_clause();
  if (!with || depth.exhausted()) return;
  const bool recursive = with->is_recursive();
  for (parser::Cte cte : with->ctes()) {
    auto name = cte.name();
    if (!name) continue;
    const std::vector<std::string_view> declared = cte.column_names();
    if (recursive) scope.add_cte_columns(*name, declared_unknown_columns(declared));
    std::optional<parser::SelectStmt> body;
    if (auto subquery = cte.subquery()) body = subquery->select_stmt();
    bool known = true;
    if (body) {
      // The body's own CTEs and FROM items first, as a model's CTE bodies are registered.
      register_with_ctes(*body, callbacks, scope, depth.deeper());
      register_scope_items(*body, callbacks, scope, depth.deeper());
      ColumnItems columns = expand_star_items(
          *body, declared_columns(*body, read_output_outline(*body), {}, scope, depth.deeper()),
          scope, known);
      for (std::size_t i = 0; i < declared.size() && i < columns.size(); ++i)
        columns[i].first = declared[i];
      scope.add_cte_columns(*name, std::move(columns));
    }
    scope.add_alias(*name, *name);
    if (!known) scope.add_opaque_relation(*name);
  }
}

void register_scope_items(const parser::SelectStmt& statement, const ScopeCallbacks& callbacks,
                          TypeContext& scope, TypingDepth depth) {
  if (depth.exhausted()) return;
  auto from = statement.from_clause();
  if (!from) return;
  for (const parser::TableRef& table : from->table_refs()) {
    register_derived_columns(table, callbacks, scope, depth);
  }
}

void register_derived_columns(const parser::TableRef& table, const ScopeCallbacks& callbacks,
                              TypeContext& scope, TypingDepth depth) {
  if (auto item = read_from_item(table)) {
    register_from_items(table.syntax().tree(), std::span(&*item, 1), callbacks, scope, depth);
  }
}

std::string path_relation_key(std::span<const std::string_view> segments) {
  std::string key = "quilm";
  for (const std::string_view segment : segments) key.append("/").append(segment);
  return key;
}

std::optional<FromItem> read_from_item(const parser::TableRef& table) {
  FromItem item;
  item.alias = table.alias();
  if (auto call = table.path_call()) {
    item.kind = FromItem::Kind::PathCall;
    item.node = call->syntax().index();
    std::vector<std::string_view> segments = call->segments();
    if (!segments.empty()) item.name = segments.back();
    return item;
  }
  if (auto ref = table.path_ref()) {
    item.kind = FromItem::Kind::PathRef;
    std::vector<std::string_view> segments = ref->segments();
    if (!segments.empty()) item.name = segments.back();
    item.joined_path = join_segments(segments);
    item.relation_key = path_relation_key(segments);
    item.segments = segments;
    item.names_a_source = !segments.empty() && segments.front() == "sources";
    return item;
  }
  auto subquery = table.subquery();
  if (!subquery) {
    if (auto call = parser::child_as<parser::FunctionCall>(table.syntax())) {
      item.kind = FromItem::Kind::Unknown;
      if (auto name = item.alias ? item.alias : call->name()) item.name = *name;
      return item;
    }
    auto first = parser::first_ident_text(table.syntax());
    if (!first) return std::nullopt;
    item.kind = FromItem::Kind::TableName;
    item.name = table_ref_name(table).value_or(*first);
    return item;
  }
  auto statement = subquery->select_stmt();
  if (!statement) {
    // A VALUES list or what is left of a broken subquery: known by its alias only.
    if (!item.alias) return std::nullopt;
    item.kind = FromItem::Kind::Unknown;
    item.name = *item.alias;
    return item;
  }
  item.kind = FromItem::Kind::Subquery;
  item.node = statement->syntax().index();
  return item;
}

std::vector<FromItem> read_from_items(const parser::SelectStmt& statement) {
  std::vector<FromItem> items;
  auto from = statement.from_clause();
  if (!from) return items;
  for (const parser::TableRef& table : from->table_refs()) {
    if (auto item = read_from_item(table)) items.push_back(std::move(*item));
  }
  return items;
}

void register_from_items(const syntax::TreePtr& tree, std::span<const FromItem> items,
                         const ScopeCallbacks& callbacks, TypeContext& scope, TypingDepth depth) {
  for (const FromItem& item : items) {
    switch (item.kind) {
      case FromItem::Kind::PathCall:
        register_path_call(*parser::QuilmPathCall::cast(parser::CstNode(tree, item.node)), item,
                           callbacks, scope);
        break;
      case FromItem::Kind::PathRef:
        register_path_ref(item, callbacks, scope);
        break;
      case FromItem::Kind::TableName:
        register_table_name(item, callbacks, scope);
        break;
      case FromItem::Kind::Subquery:
        register_subquery(*parser::SelectStmt::cast(parser::CstNode(tree, item.node)), item.alias,
                          callbacks, scope, depth);
        break;
      case FromItem::Kind::Unknown:
        register_unknown_table(item, scope);
        break;
    }
  }
}

ColumnItems subquery_columns(const parser::CstNode& node, const TypeContext& scope,
                             TypingDepth depth) {
  if (depth.exhausted()) return {};
  auto subquery = parser::child_as<parser::Subquery>(node);
  if (!subquery) return {};
  auto statement = subquery->select_stmt();
  if (!statement) return {};
  std::vector<std::string_view> declared;
  if (auto cte = parser::Cte::cast(node)) declared = cte->column_names();
  return declared_columns(*statement, read_output_outline(*statement), declared, scope, depth);
}

ColumnItems declared_columns(const parser::SelectStmt& statement, const OutputOutline& outline,
                             std::span<const std::string_view> declared, const TypeContext& scope,
                             TypingDepth depth) {
  if (depth.exhausted()) return {};
  ColumnItems columns = select_output_columns(statement, outline, scope, depth.deeper());
  for (std::size_t i = 0; i < declared.size() && i < columns.size(); ++i) {
    columns[i].first = declared[i];
  }
  return columns;
}

ColumnItems declared_unknown_columns(std::span<const std::string_view> names) {
  ColumnItems columns;
  columns.reserve(names.size());
  for (std::string_view column : names)
    columns.emplace_back(std::string(column), shared_unknown_type());
  return columns;
}

ColumnItems declared_unknown_columns(const parser::Cte& cte) {
  return declared_unknown_columns(cte.column_names());
}

std::optional<std::string_view> table_ref_name(const parser::TableRef& table) {
  if (table.has_function_call() || table.subquery()) return std::nullopt;
  std::optional<std::string_view> last_taken;
  bool after_dot = false;
  for (const syntax::WalkEvent& event : table.syntax().walk()) {
    if (event.kind != syntax::WalkEventKind::Enter || !event.element.is_token()) continue;
    K kind = parser::kind_of(event.element);
    if (kind == K::DOT) {
      after_dot = true;
    } else if (kind == K::AS_KW) {
      break;
    } else if (kind == K::IDENT) {
      if (last_taken && !after_dot) break;  // the alias
      last_taken = event.element.text();
      after_dot = false;
    }
  }
  return last_taken;
}

}  // namespace quilm::typing
