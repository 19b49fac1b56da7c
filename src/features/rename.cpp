#include "features/rename.hpp"

#include "base/positions.hpp"
#include "base/text.hpp"
#include "core/project_discovery.hpp"
#include "db/file_queries.hpp"
#include "features/cursor.hpp"
#include "features/model_resolution.hpp"
#include "features/occurrences.hpp"
#include "features/request_frame.hpp"
#include "parser/lexer.hpp"
#include "parser/symbols.hpp"
#include "parser/syntax_kind.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using parser::TextSpan;

struct Frame {
  RequestFrame request;
  parser::File root;
};

std::optional<Frame> frame_of(const db::Database& snapshot, const RenameTarget& target) {
  std::optional<RequestFrame> request = request_frame(snapshot, target.path, target.offset);
  if (!request) return std::nullopt;
  std::optional<parser::File> root = file_root(snapshot, request->file);
  if (!root || !on_symbol(cursor_at(*root, request->offset))) return std::nullopt;
  return Frame{std::move(*request), std::move(*root)};
}

// The IDENT token under the cursor spelled `name` (in any case: an unquoted name is one whatever
// its case); none on any other token, a keyword included.
std::optional<parser::CstToken> name_token_at(const Frame& frame, std::string_view name) {
  for (const parser::CstNode& node : cursor_at(frame.root, frame.request.offset).nodes) {
    for (const parser::CstToken& token : collect_matching_tokens(node)) {
      const TextSpan span = parser::span_of(token);
      if (span.start > frame.request.offset || frame.request.offset > span.end) continue;
      if (parser::kind_of(token) == parser::SyntaxKind::IDENT &&
          ascii_equal_ignoring_case(token.text(), name))
        return token;
    }
  }
  return std::nullopt;
}

// The CTE a CTE's name or a table reading it names, when the cursor is on that name (on a table's
// alias it is the alias that is renamed).
std::optional<std::string> cte_name_at_cursor(const Frame& frame,
                                              const parser::SymbolAtOffset& symbol) {
  std::optional<std::string> name;
  if (const auto* table = std::get_if<parser::symbol::TableName>(&symbol)) name = table->name;
  if (const auto* cte = std::get_if<parser::symbol::CteName>(&symbol)) name = cte->name;
  if (!name || !name_token_at(frame, *name)) return std::nullopt;
  return name;
}

// The alias token of a table reference: `t o`, `t AS o`, `quilm.models.x o`, `(SELECT ...) s`.
// None for a table without one (`s.t` names no alias, whatever its last name).
std::optional<TextSpan> alias_token(const parser::TableRef& table) {
  const std::optional<std::string_view> alias = table.alias();
  if (!alias) return std::nullopt;
  std::optional<TextSpan> found;
  bool after_dot = false;
  for (const syntax::Element& element : table.syntax().children_with_tokens()) {
    if (!element.is_token()) {
      after_dot = false;
      continue;
    }
    const parser::SyntaxKind kind = parser::from_raw(element.kind());
    if (kind == parser::SyntaxKind::IDENT && element.text() == *alias) {
      const auto range = element.text_range();
      found = after_dot ? std::nullopt : std::optional<TextSpan>(TextSpan(range.start, range.end));
    }
    if (kind == parser::SyntaxKind::DOT)
      after_dot = true;
    else if (kind != parser::SyntaxKind::WHITESPACE && kind != parser::SyntaxKind::COMMENT)
      after_dot = false;
  }
  return found;
}

// The table whose alias is under the cursor (`w z` on `z`).
std::optional<parser::TableRef> aliased_table_at(const parser::File& root, std::size_t offset) {
  for (const parser::TableRef& table : all_at<parser::TableRef>(cursor_at(root, offset))) {
    const std::optional<TextSpan> alias = alias_token(table);
    if (alias && alias->start <= offset && offset <= alias->end) return table;
  }
  return std::nullopt;
}

// The column reference around the cursor: the innermost expression holding it whose tokens read as
// `name` or `q.name`, with the span of the name; the later one wins between two of one length.
struct NameAtCursor {
  TextSpan span;
  parser::CstNode node;
};
std::optional<NameAtCursor> column_name_span(const parser::File& root, std::size_t offset,
                                             const std::string& name) {
  std::optional<NameAtCursor> found;
  std::uint32_t best = 0;
  for (const parser::CstNode& node : cursor_at(root, offset).nodes) {
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr) continue;
    const TextSpan span = expr->range();
    if (span.start > offset || offset > span.end) continue;
    const std::optional<parser::ColumnRef> ref = expr->column_ref();
    if (!ref || ref->name != name) continue;
    const std::vector<parser::CstToken> tokens = collect_matching_tokens(node);
    if (tokens.size() != 1 && tokens.size() < 3) continue;
    if (found && span.len() > best) continue;
    best = span.len();
    found = NameAtCursor{parser::span_of(tokens.size() == 1 ? tokens[0] : tokens[2]), node};
  }
  return found;
}

// What a name read as a column at the cursor really is: a column (a reference, or the alias of a
// select item), the alias of a table, or none of them (the name of a CTE or of a function).
enum class NameKind { Column, TableAlias, Other };
NameKind kind_of_name(const NameAtCursor& name) {
  if (auto table = parser::TableRef::cast(name.node)) {
    const std::optional<TextSpan> alias = alias_token(*table);
    return alias == name.span ? NameKind::TableAlias : NameKind::Other;
  }
  if (parser::Cte::cast(name.node) || parser::FunctionCall::cast(name.node) ||
      parser::QuilmPathCall::cast(name.node) || parser::Subquery::cast(name.node)) {
    return NameKind::Other;
  }
  return NameKind::Column;
}

std::optional<parser::Cte> main_cte(const parser::File& root, std::string_view name) {
  auto main = root.select_stmt();
  if (!main) return std::nullopt;
  auto with = main->with_clause();
  if (!with) return std::nullopt;
  for (const parser::Cte& cte : with->ctes()) {
    const std::optional<std::string_view> defined = cte.name();
    if (defined && ascii_equal_ignoring_case(*defined, name)) return cte;
  }
  return std::nullopt;
}

// The last segment of a path reference: the identifier its span ends with.
TextSpan last_segment_span(const db::PathRefLocation& ref) {
  const auto length = static_cast<std::uint32_t>(ref.segments.back().size());
  return TextSpan(ref.end_offset - std::min(length, ref.end_offset - ref.start_offset),
                  ref.end_offset);
}

// The qualifier of `q.c` when the cursor is on it: the first of the expression's own IDENT and DOT
// tokens is an IDENT holding the offset, followed by a DOT.
std::optional<parser::CstToken> qualifier_at(const parser::File& root, std::size_t offset) {
  const std::optional<parser::Expression> expr =
      innermost_at<parser::Expression>(cursor_at(root, offset), true);
  if (!expr) return std::nullopt;
  const std::vector<parser::CstToken> tokens = collect_matching_tokens(expr->syntax());
  if (tokens.size() < 3 || parser::kind_of(tokens[0]) != parser::SyntaxKind::IDENT ||
      parser::kind_of(tokens[1]) != parser::SyntaxKind::DOT) {
    return std::nullopt;
  }
  const TextSpan span = parser::span_of(tokens[0]);
  if (span.start > offset || offset > span.end) return std::nullopt;
  return tokens[0];
}

// What a qualifier under the cursor names: a CTE (renamed as a name) or an aliased table (its
// alias and the qualifiers that read it).
struct QualifiedRelation {
  std::string name;
  std::optional<parser::TableRef> aliased;  // none for a CTE
};

std::optional<QualifiedRelation> qualified_relation(const parser::File& root,
                                                    const parser::CstToken& qualifier) {
  const std::string name(qualifier.text());
  const std::optional<parser::TableRef> table =
      relation_read_by(qualifier.parent(), parser::ColumnRef{"", name});
  if (!table) return std::nullopt;
  if (alias_token(*table)) return QualifiedRelation{name, table};
  if (table->path_ref() || table->has_function_call() || table->subquery()) return std::nullopt;
  if (!main_cte(root, name)) return std::nullopt;
  return QualifiedRelation{name, std::nullopt};
}

// Every qualifier spelled `name` (`o.c`, `o.*`) whose relation `reads` accepts, in the file's
// order.
template <class Reads>
std::vector<TextSpan> qualifiers_reading(const parser::File& root, const std::string& name,
                                         Reads reads, const std::function<void()>& poll = {}) {
  std::vector<TextSpan> spans;
  for (const parser::CstNode& node :
       nodes_naming(root.syntax(), name, poll, syntax::Spelling::AnyAsciiCase)) {
    const std::vector<parser::CstToken> tokens = collect_matching_tokens(node);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (parser::kind_of(tokens[i]) != parser::SyntaxKind::IDENT ||
          parser::kind_of(tokens[i + 1]) != parser::SyntaxKind::DOT ||
          !ascii_equal_ignoring_case(tokens[i].text(), name) ||
          (i > 0 && parser::kind_of(tokens[i - 1]) == parser::SyntaxKind::DOT)) {
        continue;
      }
      const std::optional<parser::TableRef> table =
          relation_read_by(node, parser::ColumnRef{"", name});
      if (table && reads(*table)) spans.push_back(parser::span_of(tokens[i]));
      break;
    }
  }
  return spans;
}

// The alias of the table and every qualifier that reads it (`o.c`, `o.*`), in the file's order.
std::vector<TextSpan> alias_occurrences(const parser::File& root, const parser::TableRef& table,
                                        const std::string& alias) {
  std::vector<TextSpan> spans =
      qualifiers_reading(root, alias, [&](const parser::TableRef& read) { return read == table; });
  if (auto own = alias_token(table)) spans.push_back(*own);
  std::sort(spans.begin(), spans.end(),
            [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  return spans;
}

// The FROM clause a table reference belongs to (directly, or through its join).
std::optional<parser::FromClause> from_clause_of(const parser::TableRef& table) {
  for (const parser::CstNode& up : table.syntax().ancestors()) {
    if (auto from = parser::FromClause::cast(up)) return from;
    if (!parser::JoinClause::cast(up)) return std::nullopt;
  }
  return std::nullopt;
}

// A refusal when the FROM clause of `table` already reads another relation named `new_name`:
// qualifiers could no longer tell them apart.
std::optional<RenameRefusal> relation_clash(const parser::TableRef& table, const std::string& what,
                                            const std::string& new_name) {
  const std::optional<parser::FromClause> from = from_clause_of(table);
  if (!from) return std::nullopt;
  for (const parser::TableRef& other : from->table_refs()) {
    const std::optional<std::string_view> taken = relation_name(other);
    if (other == table || !taken || !ascii_equal_ignoring_case(*taken, new_name)) continue;
    return RenameRefusal{"Cannot rename " + what + " to '" + new_name +
                         "': the query already reads a table named '" + new_name + "'"};
  }
  return std::nullopt;
}

// Longest file name most file systems hold, in bytes.
constexpr std::size_t kMaxFileName = 255;

// The references that name the model: those whose path resolves to its file, by the rule the
// checks use; with no file, those that spell the same path.
RenameOutcome model_rename(const db::Database& snapshot, db::SourceFile from,
                           const std::vector<std::string>& segments, const std::string& new_name,
                           const VirtualPaths& virtuals) {
  const std::string& old_name = segments.back();
  const std::string file_name = new_name + ".sql";
  if (file_name.size() > kMaxFileName) {
    return RenameRefusal{"Cannot rename model '" + old_name + "' to '" + new_name +
                         "': the file name " + file_name + " is longer than " +
                         std::to_string(kMaxFileName) + " bytes"};
  }
  ModelResolver resolver(snapshot);
  const std::optional<db::SourceFile> model = resolver.model(from, segments);
  RenameEdit answer{WorkspaceEdit{WorkspaceEdit::Shape::DocumentChanges, {}}, std::nullopt};
  if (model) {
    const fs::path old_path = *snapshot.path(*model);
    if (const fs::path* host = section_named(virtuals.segments, old_path).first) {
      return RenameRefusal{"Cannot rename model '" + old_name +
                           "': it is defined in a section of " + host->string()};
    }
    if (const PythonModelOrigin* origin = virtuals.python_origins.find(old_path)) {
      return RenameRefusal{"Cannot rename model '" + old_name +
                           "': it is made by the Python file " + origin->python_file().string()};
    }
  }
  // The references find-references lists, each file's read from its memo.
  const std::vector<FileModelReferences> references =
      model_references(snapshot, resolver, from, segments);
  for (const FileModelReferences& in_file : references) {
    // A file of no project is nobody's reader: a rename asked elsewhere leaves it as it is.
    if (in_file.file != from && db::reader_home(snapshot, in_file.file).empty()) continue;
    const fs::path path = *snapshot.path(in_file.file);
    if (auto refusal = python_made_refusal(virtuals, path, "model '" + old_name + "'"))
      return *refusal;
    std::vector<TextEdit> edits;
    for (const db::PathRefLocation& ref : in_file.refs)
      edits.push_back({last_segment_span(ref), new_name});
    // A table read by the model's path without an alias is named by the model's name: its
    // qualifiers (`orders.id`, `orders.*`) follow the rename, or they would name another table.
    if (const std::optional<parser::File> root = file_root(snapshot, in_file.file)) {
      std::optional<RenameRefusal> clash;
      const auto reads_model = [&](const parser::TableRef& table) {
        if (table.alias() || !table.path_ref()) return false;
        const std::vector<std::string> read = segments_text(*table.path_ref());
        if (model ? resolver.model(in_file.file, read) != model : read != segments) return false;
        if (!clash) clash = relation_clash(table, "model '" + old_name + "'", new_name);
        return true;
      };
      for (const TextSpan& span : qualifiers_reading(*root, old_name, reads_model))
        edits.push_back({span, new_name});
      if (clash) return *clash;
      std::sort(edits.begin(), edits.end(),
                [](const TextEdit& x, const TextEdit& y) { return x.span.start < y.span.start; });
    }
    if (auto placed = registered_edits(virtuals, path, std::move(edits)))
      answer.edit.operations.emplace_back(std::move(*placed));
  }
  if (references.empty() && !model) return std::monostate{};
  if (model) {
    const fs::path old_path = *snapshot.path(*model);
    if (old_path.is_absolute()) {
      const fs::path new_path = old_path.parent_path() / file_name;
      // A link that leads nowhere counts: moving onto it would write wherever it points.
      if (core::entry_present(new_path) || snapshot.find_source_file(new_path)) {
        return RenameRefusal{"Cannot rename model '" + old_name + "' to '" + new_name +
                             "': " + new_path.string() + " already exists"};
      }
      answer.edit.operations.emplace_back(RenameFile{old_path, new_path});
      answer.move = ModelFileMove{old_path, new_path};
    }
  }
  return answer;
}

// What the symbol at the cursor names beyond itself: a name spelled in the file (a CTE's, a table
// of the database's) and the relation a qualifier or an alias stands for. None when nothing there
// is renamed.
struct NamedAtCursor {
  std::optional<std::string> name;
  std::optional<QualifiedRelation> qualified;
};

std::optional<NamedAtCursor> named_at_cursor(const Frame& frame,
                                             const parser::SymbolAtOffset& symbol) {
  NamedAtCursor named{cte_name_at_cursor(frame, symbol), std::nullopt};
  if (!named.name && std::holds_alternative<parser::symbol::TableName>(symbol)) {
    const auto table = aliased_table_at(frame.root, frame.request.offset);
    if (!table) return std::nullopt;
    named.qualified = QualifiedRelation{std::string(*table->alias()), table};
  }
  if (std::holds_alternative<parser::symbol::Column>(symbol)) {
    if (auto qualifier = qualifier_at(frame.root, frame.request.offset)) {
      named.qualified = qualified_relation(frame.root, *qualifier);
      if (!named.qualified) return std::nullopt;
      named.name = named.qualified->name;
    }
  }
  const auto* column = std::get_if<parser::symbol::Column>(&symbol);
  if (column && !named.qualified) {
    const std::optional<NameAtCursor> at =
        column_name_span(frame.root, frame.request.offset, column->ref.name);
    const NameKind kind = at ? kind_of_name(*at) : NameKind::Other;
    if (kind == NameKind::Other) return std::nullopt;
    if (kind == NameKind::TableAlias)
      named.qualified = QualifiedRelation{column->ref.name, parser::TableRef::cast(at->node)};
  }
  return named;
}

// The edits of the request's own file as a rename's answer; none when no file holds its text.
RenameOutcome file_rename(const Frame& frame, const std::vector<TextSpan>& spans,
                          const std::string& new_name, const VirtualPaths& virtuals,
                          const std::function<void()>& poll = {}) {
  std::vector<TextEdit> edits;
  for (const TextSpan& span : spans) {
    if (poll) poll();
    edits.push_back({span, new_name});
  }
  auto placed = registered_edits(virtuals, frame.request.path, std::move(edits));
  if (!placed) return std::monostate{};
  return RenameEdit{text_changes(std::move(*placed)), std::nullopt};
}

// A table's alias `name`, with the qualifiers that read it.
RenameOutcome alias_rename(const Frame& frame, const parser::TableRef& aliased,
                           const std::string& name, const std::string& new_name,
                           const VirtualPaths& virtuals) {
  if (auto clash = relation_clash(aliased, "alias '" + name + "'", new_name)) return *clash;
  return file_rename(frame, alias_occurrences(frame.root, aliased, name), new_name, virtuals);
}

// What reads the CTE `renamed`, wherever in the file: its tables, a table function's arguments and
// the qualifiers of its tables without an alias; another relation spelled alike keeps its name.
std::variant<std::vector<TextSpan>, RenameRefusal> cte_spans(const Frame& frame,
                                                             const parser::Cte& renamed,
                                                             const std::string& name,
                                                             const std::string& new_name,
                                                             const std::function<void()>& poll) {
  for (const parser::Cte& other : frame.root.select_stmt()->with_clause()->ctes()) {
    const std::optional<std::string_view> taken = other.name();
    if (other != renamed && taken && ascii_equal_ignoring_case(*taken, new_name)) {
      return RenameRefusal{"Cannot rename CTE '" + name + "' to '" + new_name +
                           "': the query already has a CTE named '" + new_name + "'"};
    }
  }
  std::vector<TextSpan> spans;
  spans.push_back(*renamed.name_range());
  for (const parser::CstNode& node :
       nodes_naming(frame.root.syntax(), name, poll, syntax::Spelling::AnyAsciiCase)) {
    if (const std::optional<parser::TableRef> table = parser::TableRef::cast(node)) {
      const std::optional<TextSpan> span = table->name_range();
      if (!span || cte_read_by(*table) != renamed) continue;
      if (!table->alias()) {
        if (auto clash = relation_clash(*table, "CTE '" + name + "'", new_name)) return *clash;
      }
      spans.push_back(*span);
    } else if (cte_read_by_argument(node) == renamed) {
      spans.push_back(parser::span_of(collect_matching_tokens(node).front()));
    }
  }
  const std::vector<TextSpan> qualifiers = qualifiers_reading(
      frame.root, name,
      [&](const parser::TableRef& table) {
        return !table.alias() && cte_read_by(table) == renamed;
      },
      poll);
  spans.insert(spans.end(), qualifiers.begin(), qualifiers.end());
  std::sort(spans.begin(), spans.end(),
            [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  return spans;
}

// A table of the database spelled `name`: its qualifiers that read another relation of that
// spelling (an alias, a model's path) keep it.
std::vector<TextSpan> database_table_spans(const Frame& frame, const std::string& name,
                                           const std::function<void()>& poll) {
  std::vector<TextSpan> spans = find_name_occurrences(frame.root, name, poll);
  const std::vector<TextSpan> others = qualifiers_reading(
      frame.root, name,
      [&](const parser::TableRef& table) {
        return table.alias() || table.path_ref() || table.has_function_call() || table.subquery() ||
               cte_read_by(table);
      },
      poll);
  std::erase_if(spans, [&](const TextSpan& span) {
    return std::find(others.begin(), others.end(), span) != others.end();
  });
  return spans;
}

// A relation named in the file: the CTE of that name, else a table of the database.
RenameOutcome relation_name_rename(const db::Database& snapshot, const Frame& frame,
                                   const std::string& name, const std::string& new_name,
                                   const VirtualPaths& virtuals) {
  // As many places as references finds: a write waiting meanwhile gets in every 1,024.
  std::size_t polls = 0;
  const std::function<void()> poll = [&snapshot, &polls] {
    if (++polls % 1024 == 0) inc::cancellation_point(snapshot);
  };
  std::vector<TextSpan> spans;
  if (const std::optional<parser::Cte> renamed = main_cte(frame.root, name)) {
    auto found = cte_spans(frame, *renamed, name, new_name, poll);
    if (auto* refusal = std::get_if<RenameRefusal>(&found)) return std::move(*refusal);
    spans = std::move(std::get<std::vector<TextSpan>>(found));
  } else {
    spans = database_table_spans(frame, name, poll);
  }
  if (spans.empty()) return std::monostate{};
  return file_rename(frame, spans, new_name, virtuals, poll);
}

// A model by its path. The whole path names the model, folders included
// (quilm.models.staging.orders): its last segment is the file's name, the folders before it stay.
RenameOutcome model_path_rename(const db::Database& snapshot, const Frame& frame,
                                const parser::symbol::ModelPath& path, const std::string& new_name,
                                const VirtualPaths& virtuals) {
  if (path.segments.size() < 2 || path.segments[0] != "models") {
    const std::string dotted = "quilm." + joined(path.segments, ".");
    if (!path.segments.empty() && path.segments[0] == "sources") {
      return RenameRefusal{"Cannot rename " + dotted +
                           ": a source table keeps the name it has in the database"};
    }
    return RenameRefusal{"Cannot rename " + dotted + ": only a model is renamed by its path"};
  }
  return model_rename(snapshot, frame.request.file, path.segments, new_name, virtuals);
}

// A column, from the item that defines it to every reader. The name prepareRename answers: from
// beside a select item's alias (its AS, its expression), that alias.
RenameOutcome column_rename_at(const db::Database& snapshot, const Frame& frame,
                               const parser::symbol::Column& column, const std::string& new_name,
                               const VirtualPaths& virtuals) {
  const std::optional<NameAtCursor> at =
      column_name_span(frame.root, frame.request.offset, column.ref.name);
  const std::size_t offset = at ? at->span.start : frame.request.offset;
  ColumnRenameRequest request{frame.request.path, column.ref, offset, new_name};
  ColumnRenameOutcome outcome = column_rename(snapshot, request, virtuals);
  if (auto* edit = std::get_if<WorkspaceEdit>(&outcome))
    return RenameEdit{std::move(*edit), std::nullopt};
  if (auto* refusal = std::get_if<RenameRefusal>(&outcome)) return std::move(*refusal);
  return std::monostate{};
}

}  // namespace

bool is_valid_new_name(std::string_view name) {
  return is_identifier(name) &&
         parser::keyword_kind(ascii_upper(name)) == parser::SyntaxKind::IDENT;
}

std::string invalid_identifier_message(const std::string& new_name) {
  return "'" + new_name + "' is not a valid SQL identifier";
}

std::optional<PrepareRenameAnswer> prepare_rename(const db::Database& snapshot,
                                                  const RenameTarget& target) {
  const std::optional<Frame> frame = frame_of(snapshot, target);
  if (!frame) return std::nullopt;
  const parser::SymbolAtOffset symbol = parser::find_symbol_at(frame->root, frame->request.offset);
  if (const auto* path = std::get_if<parser::symbol::ModelPath>(&symbol)) {
    // The reference the symbol was read from: the first around the cursor that spells it.
    const Cursor cursor = cursor_at(frame->root, frame->request.offset);
    for (const parser::QuilmPathRef& ref : all_at<parser::QuilmPathRef>(cursor)) {
      const std::vector<std::string_view> segments = ref.segments();
      if (!std::equal(segments.begin(), segments.end(), path->segments.begin(),
                      path->segments.end())) {
        continue;
      }
      return PrepareRenameAnswer{ref.range(),
                                 path->segments.empty() ? "" : path->segments.back()};
    }
    return std::nullopt;
  }
  // The range is always the name under the cursor: the editor renames what it shows, and a range
  // elsewhere (a CTE's definition, the alias after a keyword) is another name than the one asked.
  const auto holding_cursor =
      [&](PrepareRenameAnswer answer) -> std::optional<PrepareRenameAnswer> {
    if (answer.span.start > frame->request.offset || frame->request.offset > answer.span.end)
      return std::nullopt;
    return answer;
  };
  if (const std::optional<std::string> name = cte_name_at_cursor(*frame, symbol)) {
    auto cte = main_cte(frame->root, *name);
    if (!cte || !cte->name_range()) return std::nullopt;
    const std::optional<parser::CstToken> token = name_token_at(*frame, *name);
    if (!token) return std::nullopt;
    return holding_cursor({parser::span_of(*token), std::string(token->text())});
  }
  if (std::holds_alternative<parser::symbol::TableName>(symbol)) {
    const auto table = aliased_table_at(frame->root, frame->request.offset);
    if (!table) return std::nullopt;
    return holding_cursor({*alias_token(*table), std::string(*table->alias())});
  }
  if (const auto* column = std::get_if<parser::symbol::Column>(&symbol)) {
    if (auto qualifier = qualifier_at(frame->root, frame->request.offset)) {
      if (!qualified_relation(frame->root, *qualifier)) return std::nullopt;
      return holding_cursor({parser::span_of(*qualifier), std::string(qualifier->text())});
    }
    auto name = column_name_span(frame->root, frame->request.offset, column->ref.name);
    if (!name || kind_of_name(*name) == NameKind::Other) return std::nullopt;
    return holding_cursor({name->span, column->ref.name});
  }
  return std::nullopt;
}

RenameOutcome rename(const db::Database& snapshot, const RenameTarget& target,
                     const std::string& new_name, const VirtualPaths& virtuals) {
  // Only the name prepareRename shows: from beside it, or from a keyword, nothing is renamed.
  if (!prepare_rename(snapshot, target)) return std::monostate{};
  const std::optional<Frame> frame = frame_of(snapshot, target);
  if (!frame) return std::monostate{};
  const parser::SymbolAtOffset symbol = parser::find_symbol_at(frame->root, frame->request.offset);
  const std::optional<NamedAtCursor> named = named_at_cursor(*frame, symbol);
  if (!named) return std::monostate{};
  if (named->qualified && named->qualified->aliased)
    return alias_rename(*frame, *named->qualified->aliased, named->qualified->name, new_name,
                        virtuals);
  if (named->name) return relation_name_rename(snapshot, *frame, *named->name, new_name, virtuals);
  if (const auto* path = std::get_if<parser::symbol::ModelPath>(&symbol))
    return model_path_rename(snapshot, *frame, *path, new_name, virtuals);
  if (const auto* column = std::get_if<parser::symbol::Column>(&symbol))
    return column_rename_at(snapshot, *frame, *column, new_name, virtuals);
  return std::monostate{};
}

}  // namespace quilm::features
