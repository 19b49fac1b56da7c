#include "checks/model_schemas.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "typing/column_refs.hpp"
#include "typing/output_columns.hpp"
#include "typing/type_scopes.hpp"
#include "core/dir_walk.hpp"
#include "db/file_queries.hpp"
#include "db/path_resolution.hpp"
#include "checks/type_context_query.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;

namespace {

// Seven bits a byte, the high bit set on every byte but the last.
void append_varint(std::vector<std::uint8_t>& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t read_varint(const std::vector<std::uint8_t>& in, std::size_t& at) {
  std::uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = in[at++];
    value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return value;
  }
}

// A distance between two offsets, taken modulo 2^32 as a signed number, as an unsigned one with
// small magnitudes small either way.
std::uint32_t zigzag(std::uint32_t from, std::uint32_t to) {
  const auto delta = static_cast<std::int32_t>(to - from);
  return (static_cast<std::uint32_t>(delta) << 1) ^ static_cast<std::uint32_t>(delta >> 31);
}
std::uint32_t unzigzag(std::uint32_t from, std::uint32_t value) {
  return from + ((value >> 1) ^ (0u - (value & 1)));
}

}  // namespace

void SpanList::push_back(parser::TextSpan span) {
  if (chunks_.empty() || chunks_.back().size() + kMaxSpanBytes > kChunk) {
    // The first chunk grows as an array does; the next ones are made at their full size.
    if (!chunks_.empty()) chunks_.emplace_back().reserve(kChunk);
    else chunks_.emplace_back();
  }
  std::vector<std::uint8_t>& chunk = chunks_.back();
  append_varint(chunk, zigzag(last_start_, span.start));
  append_varint(chunk, span.len());
  last_start_ = span.start;
  ++size_;
}

void SpanList::Iterator::read() {
  if (at_ >= list_->size_) return;
  if (offset_ == list_->chunks_[chunk_].size()) ++chunk_, offset_ = 0;
  const std::vector<std::uint8_t>& chunk = list_->chunks_[chunk_];
  const std::uint32_t previous = at_ == 0 ? 0 : span_.start;
  const std::uint32_t start = unzigzag(previous, read_varint(chunk, offset_));
  const std::uint32_t length = read_varint(chunk, offset_);
  span_ = parser::TextSpan(start, start + length);
}

namespace {

std::optional<parser::SelectStmt> query_of(const parser::Parse& parse) {
  std::optional<parser::File> root = parser::File::cast(parse.root());
  return root ? root->select_stmt() : std::nullopt;
}

bool excepted(const StarItem& star, std::string_view name) {
  return std::find(star.except.begin(), star.except.end(), name) != star.except.end();
}

// ---- The columns a model uses of its inputs ----

// One input table of a query: its path's last segment and its whole path.
struct InputTable {
  std::string name;
  std::vector<std::string> path;
  friend bool operator==(const InputTable&, const InputTable&) = default;
};

// Input table by the names a query may qualify its columns with: its alias, else its path's last
// segment (a later table of the same name or alias wins); so does the key its scope holds it
// under, which a qualifier's alias leads to. An aliased table is not named by its last segment:
// that name may be a CTE of the query.
using InputNames = OrderedMap<InputTable>;

InputNames input_names(const parser::SelectStmt& statement) {
  InputNames names;
  std::optional<parser::FromClause> from = statement.from_clause();
  if (!from) return names;
  for (const parser::TableRef& table : from->table_refs()) {
    std::optional<parser::QuilmPathRef> path = table.path_ref();
    if (!path) continue;
    const std::vector<std::string_view> segments = path->segments();
    if (segments.empty() || segments.back().empty()) continue;
    InputTable input{std::string(segments.back()), {segments.begin(), segments.end()}};
    names.insert_or_assign(path_relation_key(segments), input);
    if (auto alias = table.alias()) {
      names.insert_or_assign(*alias, std::move(input));
    } else {
      names.insert_or_assign(segments.back(), std::move(input));
    }
  }
  return names;
}

// The input the names map to when they all map to one; none when they map to several.
std::optional<InputTable> single_input(const InputNames& names) {
  std::optional<InputTable> single;
  for (const auto& [name, input] : names.entries()) {
    if (single && *single != input) return std::nullopt;
    single = input;
  }
  return single;
}

// The first use of a column takes the type it is given (which may be none); later uses add their
// spans. Every use whose position expects a type is kept with it, to be checked on its own.
void add_required_column(OrderedMap<InputConstraint>& found, const InputTable& input,
                         std::string_view column, std::optional<ExprType> type,
                         const std::optional<ExprType>& expected, parser::TextSpan span) {
  // Inputs are told apart by their whole paths: namesakes in other folders are other models.
  const std::string key = model_path_key(std::span<const std::string>(input.path));
  if (!found.contains(key))
    found.insert_or_assign(key, InputConstraint{input.name, input.path, {}});
  OrderedMap<ColumnRequirement>& columns = found.find(key)->columns;
  if (!columns.contains(column)) columns.insert_or_assign(column, ColumnRequirement{{}, type, {}});
  ColumnRequirement& requirement = *columns.find(column);
  requirement.spans.push_back(span);
  if (expected) requirement.expected.push_back({span, *expected});
}

// A star's column taken from a relation of the scope, with its type.
void add_star_column(TypedSchema& typed, std::string_view name, const ExprType& type,
                     ColumnOrigin origin, parser::TextSpan range, std::uint32_t item) {
  typed.star_columns.emplace_back(name, std::string_view(), origin, range, item);
  typed.star_types.emplace_back(type);
}

// The columns of the relations each scope star of the model stands for, in `scope`.
void expand_scope_stars(const parser::SelectStmt& statement, const TypeContext& scope,
                        TypedSchema& typed) {
  for (const ScopeStar& star : typed.untyped->scope_stars) {
    // An unqualified star leaves the path tables directly in FROM to the model's StarItems.
    for (StarRelation& relation :
         star_relations(star.qualifier, statement, scope, !star.qualifier.has_value())) {
      if (!relation.columns) {
        if (typed.unexpanded.size() < kMaxResolvedColumns) {
          typed.unexpanded.push_back(StarItem{
              relation.name.empty() ? "(subquery)" : relation.name, star.except, star.range, {}});
        }
        continue;
      }
      for (const ScopeColumn& found : *relation.columns) {
        if (std::find(star.except.begin(), star.except.end(), found.name) != star.except.end())
          continue;
        if (typed.star_columns.size() == kMaxResolvedColumns) return;
        add_star_column(typed, found.name, *found.type,
                        relation.name.empty() ? ColumnOrigin{ColumnOrigin::NoOrigin{}}
                                              : ColumnOrigin{ColumnOrigin::FromTable{
                                                    relation.name, std::string(found.name)}},
                        star.range, star.item);
      }
    }
  }
}

// The stars over path tables that name no model (seeds, declared source tables): the columns the
// scope holds for them, as a star over a CTE stands for the CTE's; a table whose columns cannot be
// known (a source declaring none, a path naming nothing) is left unexpanded. The stars over
// models are the resolved schema's to expand, through the models' own schemas.
void expand_path_stars(const Database& db, Workspace workspace, SourceFile file,
                       const TypeContext& scope, TypedSchema& typed) {
  for (const StarItem& star : typed.untyped->stars) {
    if (star.path.empty() || resolve_model_path(db, workspace, file, star.path)) continue;
    std::vector<ScopeColumn> found;
    if (star.path.front() == "sources") {
      if (scope.is_source_relation(star.source)) found = scope.source_table_columns(star.source);
    } else {
      std::vector<std::string_view> segments(star.path.begin(), star.path.end());
      const std::string key = path_relation_key(segments);
      if (scope.model_columns().has_relation(key)) found = scope.columns_of(key);
    }
    if (found.empty()) {
      if (typed.unexpanded.size() < kMaxResolvedColumns) typed.unexpanded.push_back(star);
      continue;
    }
    for (const ScopeColumn& column : found) {
      if (excepted(star, column.name)) continue;
      if (typed.star_columns.size() == kMaxResolvedColumns) return;
      add_star_column(typed, column.name, *column.type,
                      ColumnOrigin{ColumnOrigin::FromTable{star.source, std::string(column.name)}},
                      star.range, 0);
    }
  }
}

// Each star once: a model reading itself would otherwise add its own again on every round of the
// cycle, which then never settles.
void add_unresolved(ResolvedSchema& resolved, const StarItem& star) {
  if (resolved.unresolved.size() == kMaxResolvedColumns) return;
  if (std::find(resolved.unresolved.begin(), resolved.unresolved.end(), star) !=
      resolved.unresolved.end())
    return;
  resolved.unresolved.push_back(star);
}

}  // namespace

// ---- Typed and resolved schemas ----

void forget_schemas(Database& db, SourceFile file, Workspace workspace,
                    std::vector<std::shared_ptr<const void>>& released) {
  std::shared_ptr<const ResolvedSchema> resolved = inc::peek_value<ResolvedModelSchemaQuery>(
      db, db.intern<ResolvedModelSchemaArgs>(file, workspace));
  if (resolved) {
    // Its readers read its columns where its resolved schema holds them: their answers for its
    // name or path, and the type contexts and scopes that registered those answers.
    std::vector<const typing::ColumnSource*> answers;
    auto reads_it = [&](const std::optional<ReaderColumns>& columns) {
      if (!columns || columns->schema != resolved) return false;
      answers.push_back(&*columns);
      return true;
    };
    inc::forget_values_where<ModelPathColumnsQuery>(db, reads_it, released);
    inc::forget_values_where<ModelColumnsQuery>(db, reads_it, released);
    if (!answers.empty()) {
      inc::forget_values_where<TypeContextQuery>(
          db,
          [&answers](const TypeContext& context) {
            return std::any_of(answers.begin(), answers.end(), [&](const auto* answer) {
              return context.reads_source(answer);
            });
          },
          released);
      inc::evict_lru_values<RelationScopeQuery>(db, released);
    }
    released.push_back(std::move(resolved));
  }
  inc::forget_value<ModelSchemaQuery>(db, file, released);
  inc::forget_value<TypedModelSchemaQuery>(db, db.intern<TypedModelSchemaArgs>(file, workspace),
                                           released);
  inc::forget_value<ResolvedModelSchemaQuery>(
      db, db.intern<ResolvedModelSchemaArgs>(file, workspace), released);
  inc::forget_value<AvailableColumnsQuery>(db, db.intern<AvailableColumnsArgs>(file, workspace),
                                           released);
}

TypedSchema TypedModelSchemaQuery::compute(const Database& db, TypedModelSchemaArgs args) {
  const auto [file, workspace] = db.fields(args);
  // Typing looks functions up only for quilm.functions calls, and the relation scope holds the
  // functions whenever the query has one. Every model's schema is typed once checks reach it, so
  // the scope is built here and let go: keeping one per model would hold several times its tree.
  return typed_schema_in(db, file, workspace, build_relation_scope(db, file, workspace));
}

TypedSchema typed_schema_in(const Database& db, SourceFile file, Workspace workspace,
                            const TypeContext& scope) {
  TypedSchema typed{model_schema(db, file), {std::nullopt}, {}, {}, {}, {}};
  const std::size_t count = typed.untyped->columns.size();
  typed.column_types.reset(count);
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  std::optional<parser::SelectStmt> statement = query_of(*parse);
  if (!statement) return typed;

  // Columns were made, in order, from the select items that are no stars and have a name: those
  // are typed, the others (stars) are not.
  // Each type is looked for among the few distinct ones seen last (neighbouring columns mostly
  // share theirs), so a list of all different types is not searched whole for each; the types
  // are taken one by one, never all held at once.
  constexpr std::size_t kRecent = 8;
  const std::vector<Column>& columns = typed.untyped->columns;
  visit_output_types_at(*statement, count, [&](std::size_t i) { return columns[i].item; }, scope,
                        [&](std::size_t column, std::optional<ExprType> type) {
    const std::size_t distinct = typed.distinct_types.size();
    std::size_t found = distinct;
    for (std::size_t back = 1; back <= std::min(kRecent, distinct) && found == distinct; ++back) {
      if (typed.distinct_types[distinct - back] == type) found = distinct - back;
    }
    if (found == distinct) typed.distinct_types.push_back(std::move(type));
    typed.column_types.set(column, static_cast<std::uint32_t>(found));
  });
  if (!typed.untyped->stars.empty()) expand_path_stars(db, workspace, file, scope, typed);
  if (!typed.untyped->scope_stars.empty()) expand_scope_stars(*statement, scope, typed);
  return typed;
}

ResolvedModelSchemaQuery::Value ResolvedModelSchemaQuery::compute(const Database& db,
                                                                  ResolvedModelSchemaArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::shared_ptr<const TypedSchema> typed = typed_model_schema(db, file, workspace);
  ResolvedSchema resolved;
  for (const StarItem& star : typed->stars()) {
    // One that names no model was expanded, or left unexpanded, by the typed schema.
    const std::optional<SourceFile> target = resolve_model_path(db, workspace, file, star.path);
    if (!target) continue;
    const std::shared_ptr<const ResolvedSchema> upstream =
        resolved_model_schema(db, *target, workspace);
    const std::size_t before = resolved.columns.size();
    for (const ResolvedColumn& column : upstream->columns) {
      if (excepted(star, column.name())) continue;
      if (resolved.columns.size() == kMaxResolvedColumns) {
        resolved.complete = false;
        break;
      }
      resolved.columns.push_back(column);
    }
    if (resolved.columns.size() != before) resolved.owners.push_back(upstream);
    if (!upstream->complete) {
      for (const StarItem& unresolved : upstream->unresolved) add_unresolved(resolved, unresolved);
      resolved.complete = false;
    }
  }
  for (std::size_t i = 0; i < typed->star_columns.size(); ++i) {
    if (resolved.columns.size() == kMaxResolvedColumns) {
      resolved.complete = false;
      break;
    }
    resolved.columns.push_back(ResolvedColumn{&typed->star_columns[i], &typed->star_types[i]});
  }
  for (const StarItem& unexpanded : typed->unexpanded) add_unresolved(resolved, unexpanded);
  if (!typed->unexpanded.empty()) resolved.complete = false;
  // A parse error may have cut the statement or a CTE it reads: the columns past the cut are
  // unknown, not missing.
  if (!parse_file(db, file)->errors.empty()) resolved.complete = false;
  resolved.columns.add_own(typed.get());
  resolved.owners.push_back(typed);
  return resolved;
}

// ---- Inputs, the model as a function, columns in view ----

ModelInputConstraintsQuery::Value ModelInputConstraintsQuery::compute(
    const Database& db, ModelInputConstraintsArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const std::shared_ptr<const TypeContext> scope = type_context(db, file, workspace);
  std::optional<parser::SelectStmt> statement = query_of(*parse);
  if (!statement) return {};
  const InputNames names = input_names(*statement);
  if (names.empty()) return {};
  const std::optional<InputTable> only_input = single_input(names);

  // The model's own select-list aliases, which a later item may read (`max(id) AS hi, hi - lo`):
  // an unqualified name among them is the alias, unless the input has a column of that name.
  std::unordered_set<std::string> aliases;
  if (auto list = statement->select_list()) {
    for (parser::SelectItem item : list->items()) {
      if (auto alias = item.alias()) aliases.insert(unicode_lower(*alias));
    }
  }
  auto own_word = [&](const parser::ColumnRef& ref) {
    const std::string lower = unicode_lower(ref.name);
    if (lower == "true" || lower == "false" || lower == "null") return true;
    return aliases.contains(lower) && !scope->resolve_column(std::nullopt, ref.name);
  };

  OrderedMap<InputConstraint> found;
  auto record_input_column_ref = [&](const parser::ColumnRef& ref,
                                     const std::optional<ExprType>& expected,
                                     parser::TextSpan span) {
    if (ref.name == "*") return;
    const InputTable* input = nullptr;
    if (ref.qualifier) {
      std::string_view key = scope->alias_target(*ref.qualifier).value_or(*ref.qualifier);
      // A CTE or subquery of the query is its own relation, whatever model shares its name.
      if (!scope->is_cte(key)) input = names.find(key);
    } else if (only_input && !own_word(ref)) {
      input = &*only_input;
    }
    if (!input) return;
    std::optional<ExprType> type = expected;
    if (!type) {
      if (const ExprType* known = scope->lookup_column(ref.qualifier, ref.name)) type = *known;
    }
    add_required_column(found, *input, ref.name, std::move(type), expected, span);
  };
  visit_select_column_refs(*statement, *scope, record_input_column_ref);

  Value constraints;
  constraints.reserve(found.size());
  // Moved, not copied: a generated list's one input may hold a span per item.
  for (std::size_t i = 0; i < found.size(); ++i) constraints.push_back(std::move(found.value_at(i)));
  return constraints;
}

ModelFunctionTypeQuery::Value ModelFunctionTypeQuery::compute(const Database& db,
                                                              ModelFunctionTypeArgs args) {
  const auto [file, workspace] = db.fields(args);
  ModelFunctionType type;
  const std::shared_ptr<const std::filesystem::path> path = db.path(file);
  if (path->has_stem()) type.name = core::lossy_name(path->stem());

  auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  for (const InputConstraint& constraint : *model_input_constraints(db, file, workspace)) {
    FunctionTypeInput input{constraint.name, {}};
    for (const auto& [column, requirement] : constraint.columns.entries()) {
      input.columns.emplace_back(column, requirement.ty);
    }
    std::stable_sort(input.columns.begin(), input.columns.end(), by_name);
    type.inputs.push_back(std::move(input));
  }
  std::stable_sort(
      type.inputs.begin(), type.inputs.end(),
      [](const FunctionTypeInput& a, const FunctionTypeInput& b) { return a.name < b.name; });

  const std::shared_ptr<const TypedSchema> typed = typed_model_schema(db, file, workspace);
  for (std::size_t i = 0; i < typed->star_columns.size(); ++i)
    type.outputs.emplace_back(typed->star_columns[i].name(), typed->star_types[i]);
  for (std::size_t i = 0; i < typed->columns().size(); ++i) {
    const Column& column = typed->columns()[i];
    if (column.name() != "*") type.outputs.emplace_back(column.name(), typed->type(i));
  }
  type.open = !typed->stars().empty() || !typed->unexpanded.empty();
  return type;
}

namespace {

// The models the tables of the file's FROM clause (joins not included) name by a path starting
// with `models`, in order.
std::vector<SourceFile> input_models(const Database& db, SourceFile file, Workspace workspace) {
  std::vector<SourceFile> models;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  std::optional<parser::SelectStmt> statement = query_of(*parse);
  std::optional<parser::FromClause> from = statement ? statement->from_clause() : std::nullopt;
  if (!from) return models;
  for (parser::TableRef table : parser::children_as<parser::TableRef>(from->syntax())) {
    std::optional<parser::QuilmPathRef> path = table.path_ref();
    if (!path) continue;
    std::vector<std::string_view> segments = path->segments();
    if (segments.empty() || segments.front() != "models") continue;
    if (auto target = resolve_model_path(db, workspace, file, segments)) models.push_back(*target);
  }
  return models;
}

}  // namespace

std::vector<std::shared_ptr<const ModelSchema>> input_model_schemas(const Database& db,
                                                                    SourceFile file,
                                                                    Workspace workspace) {
  std::vector<std::shared_ptr<const ModelSchema>> schemas;
  for (const SourceFile input : input_models(db, file, workspace))
    schemas.push_back(model_schema(db, input));
  return schemas;
}

std::vector<std::shared_ptr<const ResolvedSchema>> input_resolved_schemas(const Database& db,
                                                                          SourceFile file,
                                                                          Workspace workspace) {
  std::vector<std::shared_ptr<const ResolvedSchema>> schemas;
  for (const SourceFile input : input_models(db, file, workspace))
    schemas.push_back(resolved_model_schema(db, input, workspace));
  return schemas;
}

AvailableColumnsQuery::Value AvailableColumnsQuery::compute(const Database& db,
                                                            AvailableColumnsArgs args) {
  const auto [file, workspace] = db.fields(args);
  AvailableColumns columns{{model_schema(db, file)}};
  for (std::shared_ptr<const ModelSchema>& input : input_model_schemas(db, file, workspace))
    columns.schemas.push_back(std::move(input));
  return columns;
}

}  // namespace quilm::checks
