/*
 * Answers a completion request at a byte offset. `completion` builds the request frame, classifies
 * the text before the cursor into a context, and hands that context to the `Items` visitor. Each
 * alternative has its own builder: model names, source tables, the file's select-list columns
 * (memoised per file and workspace), the columns behind a qualifier, CTE names, model paths, or
 * the columns a function parameter may pass. For a dotted name being typed, only items that
 * continue what was typed before its last dot are kept, and the replaced span covers just the last
 * word. `bounded_completion` then drops repeated labels and cuts the list at the limit, marking it
 * incomplete.
 */
#include "features/completion.hpp"

#include "typing/output_columns.hpp"
#include "typing/type_scopes.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "checks/model_schemas.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"
#include "checks/type_context_query.hpp"
#include "features/completion_context.hpp"
#include "features/hover.hpp"
#include "features/model_resolution.hpp"
#include "features/request_frame.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;

// What a table alias of the current query stands for: a model by its path.
struct ModelTarget {
  // The path's segments as text. The first one is the `models` keyword; the display name is built
  // from the segments after it.
  std::vector<std::string> segments;
};
// The source's name and the table's name: the second and third segments of a
// `sources.<source>.<table>` path.
struct SourceTarget {
  std::string source;
  std::string table;
};
using AliasTarget = std::variant<ModelTarget, SourceTarget>;

// The aliases of the FROM clause's table references (joins included) that name a model or a
// source table; a later reference of the same alias wins.
std::map<std::string, AliasTarget, std::less<>> table_aliases(const parser::SelectStmt& statement) {
  // The transparent comparator lets `find` take a key without building a second string type.
  // Lookups are exact and case-sensitive.
  std::map<std::string, AliasTarget, std::less<>> aliases;
  const std::optional<parser::FromClause> from = statement.from_clause();
  // Without a FROM clause the map is empty, so every qualifier falls through to the file's scope
  // lookup.
  if (!from) return aliases;
  for (const parser::TableRef& table : from->table_refs()) {
    const std::optional<parser::QuilmPathRef> path = table.path_ref();
    if (!path) continue;
    const std::vector<std::string_view> segments = path->segments();
    const std::optional<std::string_view> alias = table.alias();
    // The key is the alias, or the table's own name when there is no alias. For example,
    // `models.staging.orders` is keyed "orders", and `sources.raw.customers c` is keyed "c" with
    // target raw/customers. Paths with any other first segment, or too few segments, are skipped.
    if (segments.size() >= 2 && segments[0] == "models") {
      // `insert_or_assign`, not `insert`, so that a later reference using the same alias replaces
      // the earlier one.
      aliases.insert_or_assign(std::string(alias.value_or(segments.back())),
                               ModelTarget{segments_text(*path)});
    } else if (segments.size() >= 3 && segments[0] == "sources") {
      aliases.insert_or_assign(std::string(alias.value_or(segments[2])),
                               SourceTarget{std::string(segments[1]), std::string(segments[2])});
    }
  }
  return aliases;
}

core::SourcesConfig project_sources_config(const db::Database& db, const RequestFrame& frame) {
  const std::optional<db::ProjectInput> project = project_of_file(db, frame.file);
  // A file outside any project gets an empty config, so its source completions come out empty.
  return project ? *db::sources_config(db, *project) : core::SourcesConfig{};
}

std::optional<parser::SelectStmt> main_statement(const db::Database& db,
                                                 const RequestFrame& frame) {
  const std::optional<parser::File> root = file_root(db, frame.file);
  // The file's top-level select statement, or nothing when the file has no root.
  return root ? root->select_stmt() : std::nullopt;
}

std::vector<CompletionItem> qualifier_items(const db::Database& db, const RequestFrame& frame,
                                            const std::string& qualifier) {
  const std::optional<parser::SelectStmt> statement = main_statement(db, frame);
  if (!statement) return {};
  const auto aliases = table_aliases(*statement);
  // An unknown qualifier is not an error. It may name something the FROM map does not hold, which
  // is looked up in the type context below.
  const auto target = aliases.find(qualifier);
  const std::optional<db::Workspace> workspace = db.workspace();
  if (target == aliases.end()) {
    // A CTE, a seed, a subquery: the columns the file's scope holds for the relation it names.
    if (!workspace) return {};
    std::vector<CompletionItem> items;
    // Each column is listed with its type text in the detail, for example "id: INTEGER".
    for (const typing::ScopeColumn& column :
         checks::type_context(db, frame.file, *workspace)->columns_of(qualifier)) {
      items.push_back({std::string(column.name),
                       CompletionKind::Field,
                       std::string(column.name) + ": " + column_type_text(*column.type),
                       {},
                       {}});
    }
    return items;
  }
  if (const auto* model = std::get_if<ModelTarget>(&target->second)) {
    // The path is resolved relative to the current file. An unresolved model, or the lack of a
    // workspace, gives no items.
    const std::optional<db::SourceFile> file = ModelResolver(db).model(frame.file, model->segments);
    if (!file || !workspace) return {};
    // Named by its path below `models`: orders, staging.orders.
    std::string name;
    // For example, segments {models, staging, orders} give "staging.orders". The separator is
    // added only from the second name segment on.
    for (std::size_t i = 1; i < model->segments.size(); ++i)
      name += (i > 1 ? "." : "") + model->segments[i];
    // Its stars expanded: a model ending `select * from final` has the columns of final.
    return column_from_completion_items(name,
                                        *checks::resolved_model_schema(db, *file, *workspace));
  }
  const auto& source = std::get<SourceTarget>(target->second);
  // The first declared table matching both names supplies the items. An unknown source, or a known
  // source without that table, gives an empty list.
  for (const core::SourceDef& declared : project_sources_config(db, frame).sources) {
    if (declared.name != source.source) continue;
    for (const core::SourceTableDef& table : declared.tables) {
      if (table.name == source.table) return typed_completion_items(table);
    }
  }
  return {};
}

// The select-list items of a file: its available columns, typed, each name once and one item past
// the limit at most. Memoised per file: a generated select list may hold millions of columns, and
// a request then only picks the list up (it changes with the file and the models it reads).
struct SelectListItemsArgsFields : db::FileAndWorkspace {};
using SelectListItemsArgs = inc::InternedId<SelectListItemsArgsFields>;
// The key is the interned file-and-workspace pair. `compute` delegates to `model_column_items`,
// and each request dereferences the shared result.
struct SelectListItemsQuery
    : db::DatabaseQuery<SelectListItemsArgs, std::vector<CompletionItem>> {
  static constexpr std::string_view name = "select_list_completion_items";
  static std::shared_ptr<const Value> compute(const db::Database& db, SelectListItemsArgs args) {
    const auto& [file, workspace] = db.fields(args);
    return std::make_shared<const Value>(model_column_items(db, file, workspace));
  }
};

// A visitor with one overload per completion context. Every overload that needs the workspace,
// except the ones for `TableName`, `SourceArg` and `Nothing`, returns nothing when it is absent.
struct Items {
  const db::Database& db;
  const RequestFrame& frame;
  std::optional<db::Workspace> workspace;

  std::vector<CompletionItem> operator()(const context::RefArg&) const {
    return workspace ? model_completion_items(*db::all_models(db, *workspace))
                     : std::vector<CompletionItem>{};
  }
  std::vector<CompletionItem> operator()(const context::SourceArg&) const {
    return source_table_completion_items(project_sources_config(db, frame));
  }
  std::vector<CompletionItem> operator()(const context::SelectList&) const {
    if (!workspace) return {};
    // Fetched through the memoised query, so repeated requests on an unchanged file skip
    // rebuilding the list. The vector is copied out of the shared value.
    return *inc::fetch<SelectListItemsQuery>(
        db, db.intern<SelectListItemsArgs>(frame.file, *workspace));
  }
  std::vector<CompletionItem> operator()(const context::Qualifier& qualifier) const {
    return qualifier_items(db, frame, qualifier.qualifier);
  }
  std::vector<CompletionItem> operator()(const context::TableName&) const {
    const std::optional<parser::SelectStmt> statement = main_statement(db, frame);
    const std::optional<parser::WithClause> with =
        statement ? statement->with_clause() : std::nullopt;
    if (!with) return {};
    // Without a workspace the CTE names are still offered, built against a default `TypeContext`
    // instead of the file's.
    if (!workspace) return cte_completion_items(*with, typing::TypeContext());
    return cte_completion_items(*with, *checks::type_context(db, frame.file, *workspace));
  }
  std::vector<CompletionItem> operator()(const context::QuilmNamespace&) const {
    const std::optional<db::ProjectInput> project = project_of_file(db, frame.file);
    if (!workspace || !project) return {};
    return model_file_completion_items(db, *project, *workspace);
  }
  std::vector<CompletionItem> operator()(const context::Passing& passing) const {
    if (!workspace) return {};
    const auto signature = db::resolve_function(db, *workspace, passing.function);
    // The fetched value is an optional signature behind a pointer. A function name that resolves
    // to nothing gives no items.
    if (!*signature) return {};
    const types::FunctionParam* param = find_param_named(**signature, passing.param);
    // The parameter must exist, have a type that parsed successfully, and be a select-items type.
    // Any other parameter offers nothing.
    if (!param || !param->type || !param->type->ok()) return {};
    const auto* items = std::get_if<types::SigType::SelectItems>(&param->type->value().value);
    if (!items) return {};
    return passing_completion_items(
        *items, items->context ? passing_param_columns(db, *workspace, **signature, *items->context)
                               : typing::ColumnItems{});
  }
  std::vector<CompletionItem> operator()(const context::Nothing&) const { return {}; }
};


// What was typed of the dotted name the cursor completes: from "quilm" of a model's path, or from
// the opening quote of source('; none for another context, or when the typed text spans lines.
std::optional<std::string_view> typed_dotted_name(std::string_view before,
                                                  const CompletionContext& context) {
  // Starts at the cursor and moves back, so an empty walk yields an empty typed name.
  std::size_t start = before.size();
  if (std::holds_alternative<context::QuilmNamespace>(context)) {
    // The run completion_context found the path in.
    while (start > 0) {
      const char c = before[start - 1];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_')) break;
      --start;
    }
  } else if (std::holds_alternative<context::SourceArg>(context)) {
    // Uses the last `source(` and the first quote of either kind after it. For example,
    // `source('raw.cu` yields "raw.cu". Before any quote there is no typed name, so no replaced
    // span is set.
    const std::size_t call = before.rfind("source(");
    if (call == std::string_view::npos) return std::nullopt;
    const std::size_t quote = before.find_first_of("'\"", call);
    if (quote == std::string_view::npos) return std::nullopt;
    start = quote + 1;
  } else {
    return std::nullopt;
  }
  const std::string_view typed = before.substr(start);
  // Text crossing a line break gets the plain bounded list with no replacement span.
  if (typed.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return typed;
}

// The items whose label continues `head` (what was typed up to its last dot), each inserting the
// rest of its label.
std::vector<CompletionItem> completing_dotted(std::vector<CompletionItem> items,
                                              std::string_view head) {
  std::vector<CompletionItem> kept;
  kept.reserve(items.size());
  for (CompletionItem& item : items) {
    // For example, head "quilm." keeps "quilm.staging.orders" with insert text "staging.orders".
    // An empty head keeps every item, each inserting its full label.
    if (!std::string_view(item.label).starts_with(head)) continue;
    item.insert_text = item.label.substr(head.size());
    kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace

std::vector<CompletionItem> model_completion_items(const db::ModelMap& models) {
  std::vector<CompletionItem> items;
  for (const auto& [path, model] : models) {
    items.push_back({model.name, CompletionKind::Module, "Model: " + model.name, {}, {}});
  }
  // Sorted by label. The sort is stable, so equal labels keep the map's order.
  std::stable_sort(
      items.begin(), items.end(),
      [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
  return items;
}

std::vector<CompletionItem> source_table_completion_items(const core::SourcesConfig& sources) {
  std::vector<CompletionItem> items;
  for (const core::SourceDef& source : sources.sources) {
    for (const core::SourceTableDef& table : source.tables) {
      CompletionItem item{source.name + "." + table.name, CompletionKind::File, {}, {}, {}};
      // The table's description, if it has one, is the detail; otherwise the detail is "Source
      // table: raw.customers".
      item.detail = table.description ? *table.description : "Source table: " + item.label;
      if (!table.columns.empty()) {
        std::vector<std::string> names;
        for (const core::SourceColumnDef& column : table.columns) names.push_back(column.name);
        // The documentation lists only the column names, for example "Columns: id, name".
        item.documentation = "Columns: " + joined(names, ", ");
      }
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<CompletionItem> model_column_items(const db::Database& db, db::SourceFile file,
                                               db::Workspace workspace) {
  // Each name once, and one item past the limit at most (the list is cut there): a generated
  // select list may name one column millions of times. The model's own columns are read from its
  // tree, and only the chosen ones are built and typed: neither the whole list's columns nor its
  // types are made for an answer of a thousand items.
  std::vector<db::Column> chosen;
  std::unordered_set<std::string_view> seen;
  // The position of the last item of each chosen own name: its type is the column's.
  std::unordered_map<std::string_view, std::uint32_t> last_items;
  const std::shared_ptr<const parser::Parse> parse = db::parse_file(db, file);
  const std::optional<parser::File> root = parser::File::cast(parse->root());
  const std::optional<parser::SelectStmt> statement = root ? root->select_stmt() : std::nullopt;
  const std::optional<parser::SelectList> list =
      statement ? statement->select_list() : std::nullopt;
  if (list) {
    const db::SelectTables tables = db::select_tables(*statement);
    db::for_each_named_item(*list, [&](const db::NamedSelectItem& named) {
      // Star items are skipped here. The columns they stand for are added below from the inputs'
      // resolved schemas.
      if (named.name == "*") return;
      // A repeated name only moves its position, so the type comes from its last item. For
      // example, `a, b, a + 1 as a` gives one item for a, typed from `a + 1 as a`.
      if (const auto found = last_items.find(named.name); found != last_items.end()) {
        found->second = named.position;
        return;
      }
      // New names stop once more than the limit are chosen, so at most limit + 1 are built.
      // Repeats of names already chosen still update their positions, because that check comes
      // first.
      if (chosen.size() > kCompletionLimit) return;
      last_items.emplace(named.name, named.position);
      seen.insert(named.name);
      chosen.push_back(db::named_item_column(named, tables));
    });
  }
  std::vector<std::uint32_t> positions;
  for (const auto& [name, position] : last_items) positions.push_back(position);
  // The types come back in the same order as the sorted positions. `own_type` maps a name's
  // position to its index with `lower_bound`.
  std::sort(positions.begin(), positions.end());
  std::vector<std::optional<typing::ExprType>> own_types;
  if (!positions.empty()) {
    own_types =
        typing::select_output_types_at(*statement, positions, *checks::relation_scope(db, file, workspace));
  }
  // Returns null for names not found in the file's own list. Those columns are shown as "unknown".
  const auto own_type = [&](std::string_view name) -> const std::optional<typing::ExprType>* {
    const auto found = last_items.find(name);
    if (found == last_items.end()) return nullptr;
    const auto at = std::lower_bound(positions.begin(), positions.end(), found->second);
    return &own_types[static_cast<std::size_t>(at - positions.begin())];
  };

  // The inputs' columns with their stars expanded (a model ending `select * from final`).
  std::vector<std::shared_ptr<const checks::ResolvedSchema>> inputs;
  // The inputs' schemas are not resolved when the file's own list already fills the answer.
  if (chosen.size() <= kCompletionLimit)
    inputs = checks::input_resolved_schemas(db, file, workspace);
  for (const std::shared_ptr<const checks::ResolvedSchema>& schema : inputs) {
    for (const checks::ResolvedColumn& column : schema->columns) {
      if (chosen.size() > kCompletionLimit) break;
      // `seen` holds both the file's own names and the names taken from earlier inputs. A name
      // already present is skipped, so the first source of a name wins.
      if (column.name() == "*" || !seen.insert(column.name()).second) continue;
      chosen.push_back(*column.column);
    }
  }

  std::vector<CompletionItem> items;
  items.reserve(chosen.size());
  for (const db::Column& column : chosen) {
    // An input's column never matches an own name, because `seen` rejected those, so input columns
    // always show "unknown".
    std::string type = "unknown";
    if (const std::optional<typing::ExprType>* found = own_type(column.name()); found && *found)
      type = column_type_text(**found);
    std::vector<std::string> lines;
    // Adds an expression line only when the item is more than a bare name. For example, `amount *
    // 2 as doubled` shows "Expression: …" with the expression quoted.
    if (!column.expr_text().empty() && column.expr_text() != column.name())
      lines.push_back("Expression: " + quoted_expression(column.expr_text()));
    const db::ColumnOrigin origin = column.origin();
    if (std::holds_alternative<db::ColumnOrigin::Computed>(origin.value)) {
      lines.emplace_back("Computed column");
    } else if (const auto* from = std::get_if<db::ColumnOrigin::FromTable>(&origin.value)) {
      lines.push_back("From model '" + from->table + "', column '" + from->column + "'");
    }
    CompletionItem item{std::string(column.name()), CompletionKind::Field,
                        std::string(column.name()) + ": " + type, {}, {}};
    if (!lines.empty()) item.documentation = joined(lines, "\n");
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<CompletionItem> column_from_completion_items(const std::string& model,
                                                         const checks::ResolvedSchema& schema) {
  std::vector<CompletionItem> items;
  // Star entries are skipped. Every other column's detail names the model it comes from, for
  // example "Column from staging.orders".
  for (const checks::ResolvedColumn& column : schema.columns) {
    if (column.name() == "*") continue;
    items.push_back(
        {std::string(column.name()), CompletionKind::Field, "Column from " + model, {}, {}});
  }
  return items;
}

std::vector<CompletionItem> typed_completion_items(const core::SourceTableDef& table) {
  std::vector<CompletionItem> items;
  for (const core::SourceColumnDef& column : table.columns) {
    // A column without a declared type is shown as "unknown". Its description becomes the item's
    // documentation.
    const std::string type = column.data_type ? column.data_type->to_sql_string() : "unknown";
    items.push_back(
        {column.name, CompletionKind::Field, column.name + ": " + type, column.description, {}});
  }
  return items;
}

std::vector<CompletionItem> cte_completion_items(const parser::WithClause& with,
                                                 const typing::TypeContext& scope) {
  std::vector<CompletionItem> items;
  for (const parser::Cte& cte : with.ctes()) {
    const std::optional<std::string_view> name = cte.name();
    if (!name) continue;
    std::vector<std::string> lines;
    // The CTE's columns and types go into the documentation, one per line. A CTE the scope knows
    // no columns for gets no documentation.
    for (const typing::ScopeColumn& column : scope.relation_columns(*name))
      lines.push_back(std::string(column.name) + ": " + column_type_text(*column.type));
    CompletionItem item{std::string(*name), CompletionKind::Struct, "CTE", {}, {}};
    if (!lines.empty()) item.documentation = joined(lines, "\n");
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<CompletionItem> model_file_completion_items(const db::Database& db,
                                                        db::ProjectInput project,
                                                        db::Workspace workspace) {
  std::vector<CompletionItem> items;
  for (const db::SourceFile file : *db.files(workspace)) {
    // Model files, and the sections of multi-model files ("a.sql::m"), each a model of its own;
    // a Python-made model's SQL path is one too; a file of function definitions alone is none.
    const std::filesystem::path& path_of = *db.path(file);
    // Keeps plain `.sql` files and the sections of multi-model files, such as "a.sql::m". Other
    // paths, such as ".py" files, are skipped here.
    if (path_of.extension() != ".sql" && path_of.native().find(".sql::") == std::string::npos)
      continue;
    const std::optional<std::vector<std::string>> segments = db::model_path_of(db, project, file);
    if (!segments || db::defines_functions_only(db, file)) continue;
    const std::string path = joined(*segments, ".");
    // The label carries the "quilm." prefix; the bare dotted path goes in the last field.
    items.push_back({"quilm." + path, CompletionKind::Module, {}, {}, path});
  }
  std::stable_sort(
      items.begin(), items.end(),
      [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
  return items;
}

typing::ColumnItems passing_param_columns(const db::Database& db, db::Workspace workspace,
                                      const types::FunctionSig& signature,
                                      std::string_view context) {
  // The definition the name resolves to (the first file by path that defines it), as calls expand
  // it: a later duplicate's CTEs are not what the call splices into.
  const auto index = inc::fetch<db::FunctionFileIndexQuery>(db, workspace);
  // The index maps a function name to the single file chosen for it.
  const auto found = index->find(signature.name);
  if (found == index->end()) return {};
  const std::shared_ptr<const parser::Parse> parse = db::parse_file(db, found->second);
  // Only top-level defines are scanned. Defines with another name, or with no WITH clause, are
  // passed over.
  for (const parser::CstNode& child : parse->root().children()) {
    const std::optional<parser::QuilmDefine> define = parser::QuilmDefine::cast(child);
    if (!define || define->name() != signature.name) continue;
    const std::optional<parser::DefineBody> body = define->body();
    const std::optional<parser::SelectStmt> select = body ? body->select_stmt() : std::nullopt;
    const std::optional<parser::WithClause> with = select ? select->with_clause() : std::nullopt;
    if (!with) continue;
    for (const parser::Cte& cte : with->ctes()) {
      // The CTE's columns are typed against an empty `TypeContext`, not against the caller's
      // scope. A context name that no CTE matches gives an empty list.
      if (cte.name() == context) return typing::subquery_columns(cte.syntax(), typing::TypeContext());
    }
  }
  return {};
}

std::vector<CompletionItem> passing_completion_items(const types::SigType::SelectItems& param,
                                                     const typing::ColumnItems& context_columns) {
  std::vector<CompletionItem> items;
  for (const auto& [name, type] : context_columns)
    items.push_back({name, CompletionKind::Field, column_type_text(type), {}, {}});
  // Aggregates are offered for every kind of function except scalar ones.
  if (param.kind != types::FunctionKind::Scalar) {
    for (const char* aggregate : {"COUNT", "SUM", "AVG", "MIN", "MAX"})
      items.push_back({aggregate, CompletionKind::Function, "aggregate function", {}, {}});
  }
  return items;
}

CompletionList completion(const db::Database& db, const fs::path& path, std::size_t offset) {
  const std::optional<RequestFrame> frame = request_frame(db, path, offset);
  // An unknown path, or an offset that yields no frame, answers an empty list.
  if (!frame) return {};
  const CompletionContext context = completion_context(*frame->text, frame->offset);
  std::vector<CompletionItem> items = std::visit(Items{db, *frame, db.workspace()}, context);
  const std::optional<std::string_view> typed =
      typed_dotted_name(std::string_view(*frame->text).substr(0, frame->offset), context);
  if (!typed) return bounded_completion(std::move(items));
  const std::size_t last_dot = typed->rfind('.');
  // For example, "quilm.stag" gives the head "quilm." and a word of 4. The span [offset − 4,
  // offset) replaces "stag" with "staging.orders". With no dot the head is empty and the whole
  // typed text is replaced.
  const std::string_view head = last_dot == std::string_view::npos ? std::string_view()
                                                                   : typed->substr(0, last_dot + 1);
  const std::size_t word = typed->size() - head.size();
  CompletionList list = bounded_completion(completing_dotted(std::move(items), head));
  list.replaced = parser::TextSpan{static_cast<std::uint32_t>(frame->offset - word),
                                   static_cast<std::uint32_t>(frame->offset)};
  return list;
}

// Repeated labels are dropped before counting, and the first item with a label wins. `incomplete`
// is set only when another new label exists past the limit. For example, with limit 2, the labels
// a, a, b, c give a and b and mark the list incomplete.
CompletionList bounded_completion(std::vector<CompletionItem> items, std::size_t limit) {
  CompletionList list;
  std::unordered_set<std::string> labels;
  for (CompletionItem& item : items) {
    if (!labels.insert(item.label).second) continue;
    if (list.items.size() == limit) {
      list.incomplete = true;
      break;
    }
    list.items.push_back(std::move(item));
  }
  return list;
}

}  // namespace quilm::features
