#include "features/column_rename.hpp"

#include "base/text.hpp"
#include "db/model_schema.hpp"
#include "features/cursor.hpp"
#include "features/definition.hpp"
#include "features/model_resolution.hpp"
#include "features/occurrences.hpp"
#include "features/request_frame.hpp"
#include "parser/syntax_kind.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using parser::CstNode;
using parser::TextSpan;

constexpr int kDownstreamPasses = 10;

// The segments of the path a table reference reads; empty for any other table.
std::vector<std::string_view> path_segments(const std::optional<parser::TableRef>& table) {
  if (!table) return {};
  if (auto path = table->path_ref()) return path->segments();
  return {};
}

// One reference of the column in a tree: the span of its name and the table it reads.
struct ColumnUse {
  TextSpan span;
  std::optional<parser::TableRef> relation;
};

std::vector<ColumnUse> column_uses(const parser::File& root, const std::string& column) {
  std::vector<ColumnUse> uses;
  // The name is a token directly under the node that reads it.
  for (const CstNode& node : nodes_naming(root.syntax(), column)) {
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr) continue;
    const std::optional<parser::ColumnRef> ref = expr->column_ref();
    if (!ref || ref->name != column) continue;
    const std::vector<parser::CstToken> tokens = collect_matching_tokens(node);
    std::optional<parser::CstToken> name;
    if (tokens.size() == 1 && tokens[0].kind() == parser::to_raw(parser::SyntaxKind::IDENT)) {
      name = tokens[0];
    } else if (tokens.size() >= 3 && tokens[1].kind() == parser::to_raw(parser::SyntaxKind::DOT)) {
      name = tokens[2];
    }
    if (!name) continue;
    const TextSpan span = parser::span_of(*name);
    // Nested expression nodes of one reference give it once.
    if (!uses.empty() && uses.back().span == span) continue;
    uses.push_back({span, relation_read_by(node, *ref)});
  }
  return uses;
}

// The reference at the cursor: the innermost use holding the offset.
std::optional<ColumnUse> use_at(const std::vector<ColumnUse>& uses, std::size_t offset,
                                const parser::File& root, const parser::ColumnRef& column) {
  std::optional<ColumnUse> found;
  std::uint32_t best = 0;
  for (const CstNode& node : cursor_at(root, offset).nodes) {
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr || expr->column_ref() != column) continue;
    const TextSpan span = expr->range();
    if (span.start > offset || offset > span.end || (found && span.len() > best)) continue;
    for (const ColumnUse& use : uses) {
      if (use.span.start >= span.start && use.span.end <= span.end) {
        found = use;
        best = span.len();
      }
    }
  }
  return found;
}

// Cross-file edits, grouped by registered path in the order first found.
struct Groups {
  std::vector<std::pair<fs::path, std::vector<LineColRange>>> entries;
  void add(const fs::path& path, const LineColRange& range) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const auto& entry) { return entry.first == path; });
    if (it == entries.end()) {
      entries.emplace_back(path, std::vector<LineColRange>{});
      it = std::prev(entries.end());
    }
    if (std::find(it->second.begin(), it->second.end(), range) == it->second.end())
      it->second.push_back(range);
  }
};

// The CTE a plain table reference reads: the first of that name in a WITH clause around it.
std::optional<parser::Cte> cte_read_by(const parser::TableRef& table) {
  if (table.path_ref() || table.has_function_call() || table.subquery()) return std::nullopt;
  const std::optional<std::string_view> name = parser::first_ident_text(table.syntax());
  if (!name) return std::nullopt;
  for (const CstNode& up : table.syntax().ancestors()) {
    auto statement = parser::SelectStmt::cast(up);
    auto with = statement ? statement->with_clause() : std::nullopt;
    if (!with) continue;
    for (const parser::Cte& cte : with->ctes()) {
      if (cte.name() == name) return cte;
    }
  }
  return std::nullopt;
}

// Where a CTE names `column`: the name in its declared column list, else the alias or column-name
// token of the select item of its query whose output name it is. `reference` when it is the name
// of a column the item reads (no alias, no list).
struct CteColumnName {
  TextSpan span;
  bool reference = false;
};
std::optional<CteColumnName> cte_column_name(const parser::Cte& cte, const std::string& column,
                                             std::string_view text) {
  bool in_list = false;
  bool declared = false;
  for (const syntax::Element& element : cte.syntax().children_with_tokens()) {
    if (!element.is_token()) continue;
    const parser::SyntaxKind kind = parser::from_raw(element.kind());
    if (kind == parser::SyntaxKind::AS_KW) break;
    if (kind == parser::SyntaxKind::LPAREN) in_list = true;
    if (kind == parser::SyntaxKind::RPAREN) in_list = false;
    if (kind != parser::SyntaxKind::IDENT || !in_list) continue;
    declared = true;
    const auto range = element.text_range();
    if (text.substr(range.start, range.end - range.start) == column)
      return CteColumnName{TextSpan(range.start, range.end), false};
  }
  if (declared) return std::nullopt;
  const std::optional<parser::Subquery> subquery = cte.subquery();
  const std::optional<parser::SelectStmt> select =
      subquery ? subquery->select_stmt() : std::nullopt;
  const std::optional<parser::SelectList> list = select ? select->select_list() : std::nullopt;
  const std::optional<TextSpan> name = list ? find_output_column_def(*list, column) : std::nullopt;
  if (!name) return std::nullopt;
  bool alias = false;
  for (const parser::SelectItem& item : list->items()) alias = alias || item.alias_range() == name;
  return CteColumnName{*name, !alias};
}

bool holds(const std::vector<parser::TableRef>& tables,
           const std::optional<parser::TableRef>& table) {
  return table && std::find(tables.begin(), tables.end(), *table) != tables.end();
}

// The select item naming `column` in the model at `path`, or in a model its `*` items expand.
void upstream_definition(const db::Database& snapshot, const fs::path& path,
                         const std::string& column, Groups& groups) {
  std::vector<Location> found;
  select_column_origin(snapshot, path, column, kColumnOriginBudget, found);
  for (const Location& location : found) groups.add(location.path, location.range);
}

// References downstream: the files whose paths name the current model, then those whose paths
// name a model passing the column on (through `*`, or by selecting it under its own name), at
// most kDownstreamPasses models away.
void downstream_references(const db::Database& snapshot, ModelResolver& resolver,
                           db::SourceFile current, const std::string& column, Groups& groups) {
  const std::shared_ptr<const std::vector<db::SourceFile>> files = workspace_files(snapshot);
  if (!files) return;
  std::vector<db::SourceFile> work = {current};
  std::set<db::SourceFile> visited(work.begin(), work.end());
  for (int pass = 0; pass < kDownstreamPasses && !work.empty(); ++pass) {
    std::vector<db::SourceFile> next;
    for (const db::SourceFile model : work) {
      for (const db::SourceFile file : *files) {
        if (visited.contains(file) || !resolver.reads(file, model)) continue;
        const std::optional<parser::File> root = file_root(snapshot, file);
        if (!root) continue;
        const std::shared_ptr<const std::string> text = snapshot.text(file);
        std::vector<TextSpan> spans;
        for (const ColumnUse& use : column_uses(*root, column)) {
          if (use.relation && resolver.model(*use.relation) == model) spans.push_back(use.span);
        }
        const fs::path path = *snapshot.path(file);
        for (const LineColRange& range : text_ranges(*text, spans)) groups.add(path, range);
        const std::vector<db::SourceFile> stars = resolver.star_models(file);
        const std::optional<TextSpan> output = find_output_column_def(*root, column);
        if (std::find(stars.begin(), stars.end(), model) != stars.end() ||
            (output && std::find(spans.begin(), spans.end(), *output) != spans.end())) {
          next.push_back(file);
        }
        visited.insert(file);
      }
    }
    work = std::move(next);
  }
}

std::size_t indent_of(std::string_view line) {
  return line.size() - trim_unicode_start(line).size();
}

}  // namespace

std::optional<YamlNameLine> rename_yaml_name_line(std::string_view text, std::string_view source,
                                                  std::string_view table, std::string_view old_name,
                                                  std::string_view new_name) {
  const std::vector<std::string_view> wanted = {"sources", source, "tables", table, "columns"};
  const std::string item = "- name: " + std::string(old_name);
  std::vector<std::pair<std::size_t, std::string_view>> keys;  // indent, key
  std::uint32_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = trim_unicode(line);
    if (!t.empty() && t.front() != '#') {
      const std::size_t indent = indent_of(line);
      while (!keys.empty() && keys.back().first >= indent) keys.pop_back();
      std::vector<std::string_view> path;
      for (const auto& key : keys) path.push_back(key.second);
      if (t == item && path == wanted) {
        std::string replacement(line);
        replacement.replace(indent, item.size(), "- name: " + std::string(new_name));
        return YamlNameLine{std::string(line), number, std::move(replacement)};
      }
      if (t.back() == ':' && t.front() != '-') keys.emplace_back(indent, t.substr(0, t.size() - 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    ++number;
  }
  return std::nullopt;
}

std::optional<RenameRefusal> python_made_refusal(const VirtualPaths& virtuals,
                                                const fs::path& registered,
                                                const std::string& what) {
  const auto origin = virtuals.python_origins.find(registered);
  if (origin == virtuals.python_origins.end()) return std::nullopt;
  return RenameRefusal{"Cannot rename " + what + ": the SQL made by the Python file " +
                       origin->second.python_file.string() + " would need an edit"};
}

ColumnRenameOutcome column_rename(const db::Database& snapshot, const ColumnRenameRequest& request,
                                  const VirtualPaths& virtuals) {
  const std::optional<db::SourceFile> file = snapshot.find_source_file(request.path);
  if (!file) return std::monostate{};
  const std::optional<parser::File> root = file_root(snapshot, *file);
  if (!root) return std::monostate{};
  const std::shared_ptr<const std::string> text = snapshot.text(*file);
  const std::string& column = request.column.name;

  // In the file: the references that read the same table as the one at the cursor, and the alias
  // that names the column in the select list. A reference that reads no table for sure (a bare
  // name over several tables, a qualifier naming none) renames nothing.
  const std::vector<ColumnUse> uses = column_uses(*root, column);
  const std::optional<ColumnUse> at = use_at(uses, request.offset, *root, request.column);
  if (!at || !at->relation) return std::monostate{};
  // A CTE read there names the column in its own query: that name is renamed too, and when it is
  // a reference to a table of that query, the references to that table's column as well.
  std::vector<parser::TableRef> relations = {*at->relation};
  std::vector<TextSpan> spans;
  for (std::size_t i = 0; i < relations.size(); ++i) {
    const std::optional<parser::Cte> cte = cte_read_by(relations[i]);
    const std::optional<CteColumnName> name =
        cte ? cte_column_name(*cte, column, *text) : std::nullopt;
    if (!name) continue;
    const auto use = std::find_if(uses.begin(), uses.end(),
                                  [&](const ColumnUse& u) { return u.span == name->span; });
    if (!name->reference || use == uses.end()) {
      spans.push_back(name->span);
    } else if (use->relation && !holds(relations, use->relation)) {
      relations.push_back(*use->relation);
    }
  }
  for (const ColumnUse& use : uses) {
    if (holds(relations, use.relation)) spans.push_back(use.span);
  }
  // The models downstream read this column only when this model outputs it: by its own select
  // item (a reference to the same table, or an alias naming it), or through a `*` over that table.
  bool outputs_column = false;
  if (auto definition = find_output_column_def(*root, column)) {
    const auto use = std::find_if(uses.begin(), uses.end(),
                                  [&](const ColumnUse& u) { return u.span == *definition; });
    if (use == uses.end()) spans.push_back(*definition);
    outputs_column = use == uses.end() || holds(relations, use->relation);
  } else if (auto main = root->select_stmt(); main && main->select_list()) {
    for (const parser::SelectItem& item : main->select_list()->items()) {
      const std::optional<std::string_view> qualifier = item.star_qualifier();
      outputs_column =
          outputs_column ||
          (item.is_star() && (!qualifier || qualifier == relation_name(*at->relation)));
    }
  }
  std::vector<LineColRange> ranges = text_ranges(*text, spans);
  std::sort(ranges.begin(), ranges.end(), [](const LineColRange& a, const LineColRange& b) {
    return std::tie(a.start.line, a.start.character, a.end.line, a.end.character) <
           std::tie(b.start.line, b.start.character, b.end.line, b.end.character);
  });
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());

  ModelResolver resolver(snapshot);
  Groups groups;
  for (const parser::TableRef& table : relations) {
    if (auto model = resolver.model(table))
      upstream_definition(snapshot, *snapshot.path(*model), column, groups);
  }
  if (outputs_column) downstream_references(snapshot, resolver, *file, column, groups);
  if (ranges.empty() && groups.entries.empty()) return std::monostate{};

  WorkspaceEdit edit{WorkspaceEdit::Shape::DocumentChanges, {}};
  std::optional<RenameRefusal> refusal;
  auto add = [&](const fs::path& path, std::shared_ptr<const std::string> counted,
                 const std::vector<LineColRange>& found) {
    if (!refusal) refusal = python_made_refusal(virtuals, path, "column '" + column + "'");
    std::vector<TextEdit> edits;
    for (const LineColRange& range : found) edits.push_back({range, request.new_name});
    std::optional<FileEdits> placed =
        placed_edits(virtuals, path, std::move(counted), std::move(edits));
    if (!placed) return;
    // One group per file: an editor applies groups one after the other, so a second group of the
    // same file would land on text the first one moved (a model that reads itself).
    for (FileOperation& operation : edit.operations) {
      auto* group = std::get_if<FileEdits>(&operation);
      if (!group || group->path != placed->path || group->first_line != placed->first_line ||
          !group->counted_text || !placed->counted_text ||
          *group->counted_text != *placed->counted_text) {
        continue;
      }
      for (TextEdit& extra : placed->edits) {
        if (std::find(group->edits.begin(), group->edits.end(), extra) == group->edits.end())
          group->edits.push_back(std::move(extra));
      }
      std::sort(group->edits.begin(), group->edits.end(), [](const TextEdit& a, const TextEdit& b) {
        return std::tie(a.range.start.line, a.range.start.character) <
               std::tie(b.range.start.line, b.range.start.character);
      });
      return;
    }
    edit.operations.emplace_back(std::move(*placed));
  };
  if (!ranges.empty()) add(request.path, text, ranges);
  for (const auto& [path, found] : groups.entries) {
    if (auto other = snapshot.find_source_file(path)) add(path, snapshot.text(*other), found);
  }
  if (refusal) return std::move(*refusal);

  // The declaration in the sources YAML of the source table the column is read from.
  std::vector<std::string_view> source;
  for (const parser::TableRef& table : relations) {
    if (source.size() != 3 || source[0] != "sources") source = path_segments(table);
  }
  const fs::path project_root = *snapshot.project_root(*file);
  if (source.size() == 3 && source[0] == "sources" && !project_root.empty()) {
    const std::optional<db::ProjectInput> project = snapshot.find_project(project_root);
    const std::optional<fs::path> sources_file =
        project ? snapshot.project_files(*project)->sources_file : std::nullopt;
    if (sources_file) {
      const std::shared_ptr<const std::string> yaml = snapshot.sources_yaml(*project);
      if (auto line =
              rename_yaml_name_line(*yaml, source[1], source[2], column, request.new_name)) {
        const LineCol end{line->number,
                          static_cast<std::uint32_t>(
                              offset_to_line_col(line->line, line->line.size()).character)};
        FileEdits yaml_edit{
            *sources_file, {TextEdit{{{line->number, 0}, end}, line->replacement}}, yaml, 0};
        edit.operations.emplace_back(std::move(yaml_edit));
      }
    }
  }
  if (edit.operations.empty()) return std::monostate{};
  return edit;
}

}  // namespace quilm::features
