#include "features/code_actions.hpp"

#include "base/line_index.hpp"
#include "base/positions.hpp"
#include "base/text.hpp"
#include "checks/checks.hpp"
#include "core/project_discovery.hpp"
#include "core/seed_csv.hpp"
#include "core/seed_infer.hpp"
#include "db/file_queries.hpp"
#include "db/path_resolution.hpp"
#include "db/sources_yaml.hpp"
#include "features/cte_refactor.hpp"
#include "features/cursor.hpp"
#include "features/model_resolution.hpp"
#include "features/sources_flow.hpp"
#include "parser/ast.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/parse.hpp"
#include "parser/syntax_kind.hpp"
#include "syntax/cursor.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <tuple>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> kCastTypes = {"VARCHAR", "INTEGER", "BIGINT",   "DOUBLE",
                                                        "BOOLEAN", "DATE",    "TIMESTAMP"};

// Lines of a YAML text: split at line feeds, a carriage return before one dropped, no empty line
// after a final line feed.
std::vector<std::string_view> yaml_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The last line of the block under a `sources:` key in column 0: a new source goes there, even
// when other keys follow it. None when there is no such key or its sources are a list (a source
// in the map form would break either).
std::optional<std::uint32_t> sources_block_end(const std::vector<std::string_view>& lines) {
  std::optional<std::uint32_t> key;
  std::optional<std::uint32_t> end;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = trim_unicode(line);
    if (!key) {
      if (starts_with(line, "sources:") && t == "sources:") key = end = i;
      continue;
    }
    if (t.empty() || starts_with(t, "#")) continue;
    if (!starts_with(line, " ") && !starts_with(line, "\t")) break;
    if (end == key && starts_with(t, "-")) return std::nullopt;
    end = i;
  }
  return end;
}

// A mapping key of a YAML text written in the block form: its name, its line, its indent and the
// last line of its block (the key's own line when the block is empty). Blank lines and comments
// neither end a block nor count as its last line.
struct YamlBlock {
  std::string_view name;
  std::uint32_t key = 0;
  std::uint32_t last = 0;
};

bool yaml_content(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() != '#'; }

std::size_t yaml_indent(std::string_view line) {
  return line.size() - trim_unicode_start(line).size();
}

// The keys at the indent of the first content line of lines [begin, end), each with its block.
std::vector<YamlBlock> yaml_children(const std::vector<std::string_view>& lines,
                                     std::uint32_t begin, std::uint32_t end) {
  std::vector<YamlBlock> children;
  std::optional<std::size_t> indent;
  bool open = false;
  for (std::uint32_t i = begin; i < end && i < lines.size(); ++i) {
    const std::string_view t = trim_unicode(lines[i]);
    if (!yaml_content(t)) continue;
    const std::size_t at = yaml_indent(lines[i]);
    if (!indent) indent = at;
    if (at > *indent) {
      if (open) children.back().last = i;
      continue;
    }
    if (at < *indent) break;
    if (t.front() == '-') {
      // An entry of a sequence written at its key's indent (`columns:` then `- name: id`).
      if (open) children.back().last = i;
      continue;
    }
    open = t.back() == ':';
    if (open) children.push_back({t.substr(0, t.size() - 1), i, i});
  }
  return children;
}

std::optional<YamlBlock> yaml_child(const std::vector<std::string_view>& lines,
                                    const std::optional<YamlBlock>& parent,
                                    std::string_view name) {
  const std::uint32_t begin = parent ? parent->key + 1 : 0;
  const auto end = parent ? parent->last + 1 : static_cast<std::uint32_t>(lines.size());
  for (const YamlBlock& child : yaml_children(lines, begin, end)) {
    if (child.name == name) return child;
  }
  return std::nullopt;
}

// The indent of the first content line of the block below a key (its first child, or its
// sequence's first entry); none for an empty block.
std::optional<std::size_t> first_child_indent(const std::vector<std::string_view>& lines,
                                              const YamlBlock& block) {
  for (std::uint32_t i = block.key + 1; i <= block.last && i < lines.size(); ++i) {
    if (yaml_content(trim_unicode(lines[i]))) return yaml_indent(lines[i]);
  }
  return std::nullopt;
}

// How far the file indents a level: as its sources are indented below `sources:`, else two
// spaces.
std::size_t indent_step(const std::vector<std::string_view>& lines) {
  const std::optional<YamlBlock> all = yaml_child(lines, std::nullopt, "sources");
  const std::optional<std::size_t> step = all ? first_child_indent(lines, *all) : std::nullopt;
  return step && *step > 0 ? *step : 2;
}

// The indent of new children of `block`: its children's, else one step deeper than its key.
std::size_t child_indent(const std::vector<std::string_view>& lines, const YamlBlock& block,
                         std::size_t step) {
  return first_child_indent(lines, block).value_or(yaml_indent(lines[block.key]) + step);
}

// The lines of a new table (its key at `indent`) with the one column `id`.
std::vector<std::string> table_lines(const std::string& table, std::size_t indent,
                                     std::size_t step) {
  return {std::string(indent, ' ') + table + ":", std::string(indent + step, ' ') + "columns:",
          std::string(indent + 2 * step, ' ') + "- name: id"};
}

// A table or source written in flow style gets its entry in that style, or none.
std::optional<CodeFix> flow_table_fix(const SourcesYaml& sources, const std::string& source,
                                      const std::string& table, std::string title) {
  std::optional<YamlTextInsertion> insertion = flow_table_insertion(sources.text(), source, table);
  if (!insertion) return std::nullopt;
  return fix::InsertYamlText{std::move(title), insertion->offset, std::move(insertion->text)};
}

// The new lines are indented as their sibling lines are (a file may indent by four spaces, or
// write sequences at their key's indent), so the file reads back with them where they belong.
std::optional<CodeFix> table_fix(const SourcesYaml& sources, const std::string& source,
                                 const std::string& table) {
  const std::vector<std::string_view>& lines = sources.lines();
  const std::string title = "Add table '" + table + "' to source '" + source + "'";
  const std::string source_title = "Add source '" + source + "' with table '" + table + "'";
  const std::size_t step = indent_step(lines);
  const std::optional<YamlBlock> declared =
      yaml_child(lines, yaml_child(lines, std::nullopt, "sources"), source);
  if (declared) {
    // At the end of the source's own block, never in a source after it.
    if (const std::optional<YamlBlock> tables = yaml_child(lines, declared, "tables")) {
      return fix::AddYamlLines{title, table_lines(table, child_indent(lines, *tables, step), step),
                               tables->last};
    }
    for (std::uint32_t i = declared->key + 1; i <= declared->last; ++i) {
      if (starts_with(trim_unicode(lines[i]), "tables:"))
        return flow_table_fix(sources, source, table, title);  // written inline
    }
    const std::size_t indent = child_indent(lines, *declared, step);
    std::vector<std::string> added = {std::string(indent, ' ') + "tables:"};
    for (std::string& line : table_lines(table, indent + step, step)) added.push_back(line);
    return fix::AddYamlLines{title, std::move(added), declared->last};
  }
  // Declared where the lines above cannot see it (a flow mapping, `shop: {tables: ...}`): a
  // second key of that name would replace the first, and its tables with it.
  if (sources.may_declare_source(source)) return flow_table_fix(sources, source, table, title);
  std::uint32_t last = 0;
  std::size_t indent = step;
  if (!lines.empty()) {
    const std::optional<std::uint32_t> end = sources_block_end(lines);
    if (!end) return flow_table_fix(sources, source, table, source_title);
    last = *end;
    if (const std::optional<YamlBlock> all = yaml_child(lines, std::nullopt, "sources"))
      indent = child_indent(lines, *all, step);
  }
  std::vector<std::string> added = {std::string(indent, ' ') + source + ":",
                                    std::string(indent + step, ' ') + "tables:"};
  for (std::string& line : table_lines(table, indent + 2 * step, step)) added.push_back(line);
  return fix::AddYamlLines{source_title, std::move(added), last};
}

std::optional<YamlInsertion> columns_block_end(const std::vector<std::string_view>& lines,
                                               const std::optional<std::string>& source,
                                               const std::string& table) {
  const std::optional<YamlBlock> all = yaml_child(lines, std::nullopt, "sources");
  if (!all) return std::nullopt;
  for (const YamlBlock& declared : yaml_children(lines, all->key + 1, all->last + 1)) {
    if (source && declared.name != *source) continue;
    const std::optional<YamlBlock> found =
        yaml_child(lines, yaml_child(lines, declared, "tables"), table);
    if (!found) continue;
    const std::optional<YamlBlock> columns = yaml_child(lines, found, "columns");
    if (!columns) return std::nullopt;
    return YamlInsertion{columns->last, child_indent(lines, *columns, indent_step(lines))};
  }
  return std::nullopt;
}

// The column goes at the end of the `columns:` block of the table, in the source the query reads
// it from (in the first source declaring the table when that is not known), as its other entries
// are indented.
// A table written in flow style gets its column in that style.
std::optional<CodeFix> column_fix(const SourcesYaml& sources, const std::string& column,
                                  const std::optional<std::string>& source,
                                  const std::string& table) {
  std::string title = "Add column '" + column + "' to source table '" + table + "'";
  if (const std::optional<YamlInsertion> end = sources.columns_end(source, table)) {
    return fix::AddYamlLines{std::move(title),
                             {std::string(end->indent, ' ') + "- name: " + column},
                             end->after};
  }
  std::optional<YamlTextInsertion> insertion =
      flow_column_insertion(sources.text(), column, source, table);
  if (!insertion) return std::nullopt;
  return fix::InsertYamlText{std::move(title), insertion->offset, std::move(insertion->text)};
}

// The source table a column qualifier stands for in the analysed text's tree: its source (when the
// qualifier names a source path) and table. None when it names another kind of table; the
// qualifier itself as the table when it names no table of the text.
std::optional<std::pair<std::optional<std::string>, std::string>> qualified_source_table(
    const CastTargets& casts, const std::string& qualifier) {
  if (const std::optional<parser::TableRef> table = casts.table_named(qualifier)) {
    const std::optional<parser::QuilmPathRef> path = table->path_ref();
    const std::vector<std::string_view> segments =
        path ? path->segments() : std::vector<std::string_view>{};
    if (segments.size() != 3 || segments[0] != "sources") return std::nullopt;
    return std::pair{std::optional<std::string>(segments[1]), std::string(segments[2])};
  }
  return std::pair{std::optional<std::string>(), qualifier};
}

// The warning is given on the CSV file itself: the analysed text is the CSV as the editor holds it,
// so nothing is read from disk.
std::optional<fix::PinSidecar> sidecar_fix(const typing::MissingSeedSidecar& missing,
                                           std::string_view csv_text) {
  if (csv_text.empty()) return std::nullopt;
  // Every row counts, as for the columns a sidecar leaves undeclared: a type pinned from a sample
  // could refuse the rows after it. They are read one at a time.
  std::optional<std::vector<core::SeedColumn>> columns =
      core::infer_seed_columns(csv_text, missing.csv_path, std::nullopt);
  if (!columns) return std::nullopt;
  fix::PinSidecar pin{"Pin schema to sidecar YAML", missing.csv_path, missing.sidecar_path, {}};
  for (core::SeedColumn& column : *columns)
    pin.columns.emplace_back(std::move(column.name), std::move(column.data_type));
  return pin;
}

// The casts of the expression at `range` to each type: its target is found once for all of them.
std::vector<CodeFix> cast_edits(const CastTargets& casts, parser::TextSpan range,
                                std::span<const std::string_view> types) {
  const parser::TextSpan target = casts.target(range);
  const std::string covered(casts.covered(target).value_or(""));
  std::vector<CodeFix> fixes;
  fixes.reserve(types.size());
  for (std::string_view type : types) {
    fixes.emplace_back(fix::Edit{"CAST as " + std::string(type),
                                 "CAST(" + covered + " AS " + std::string(type) + ")", target});
  }
  return fixes;
}

// The folders of the path that starts at `start` and names `model_name` last: its segments
// before the name. Empty when no such path starts there.
std::vector<std::string> path_folders_at(const CastTargets& casts, std::uint32_t offset,
                                         std::string_view model_name) {
  const std::optional<parser::File> root = parser::File::cast(casts.parse().root());
  if (!root) return {};
  std::vector<std::string> segments;
  for (const parser::CstNode& node : cursor_at(*root, offset).nodes) {
    auto ref = parser::QuilmPathRef::cast(node);
    if (ref && node.text_range().start == offset) segments = segments_text(*ref);
  }
  if (segments.empty() || segments.back() != model_name) return {};
  segments.pop_back();
  return segments;
}

}  // namespace

CastTargets::CastTargets(std::string_view text)
    : CastTargets(text,
                  std::make_shared<const parser::Parse>(
                      parser::parse_source(parser::mask_fenced_blocks(text)))) {}

CastTargets::CastTargets(std::string_view text, std::shared_ptr<const parser::Parse> parse)
    : text_(text), parse_(std::move(parse)) {}

std::optional<std::string_view> CastTargets::covered(parser::TextSpan range) const {
  if (text_.empty() || range.end < range.start || range.end > text_.size()) return std::nullopt;
  return text_.substr(range.start, range.end - range.start);
}

parser::TextSpan CastTargets::target(parser::TextSpan range) const {
  // The aliased select items that start where the range does: found below that offset alone.
  if (range.start > text_.size()) return range;
  const std::uint32_t at = range.start;
  for (const parser::CstNode& node : syntax::nodes_touching(parse_->root(), at)) {
    const std::optional<parser::SelectItem> item = parser::SelectItem::cast(node);
    if (!item || item->range().start != at || !item->alias_range()) continue;
    const std::optional<parser::Expression> expr = item->first_expr();
    if (!expr) continue;
    const std::uint32_t item_end =
        at + static_cast<std::uint32_t>(parser::text_without_trailing_trivia(node).size());
    if (item_end < range.end || item->alias_range()->start >= range.end) {
      continue;
    }
    const std::uint32_t expr_start = expr->range().start;
    const auto expr_end = static_cast<std::uint32_t>(
        expr_start + parser::text_without_trailing_trivia(expr->syntax()).size());
    return parser::TextSpan(expr_start, expr_end);
  }
  return range;
}

std::optional<parser::TableRef> CastTargets::table_named(std::string_view qualifier) const {
  auto found = tables_named_.find(qualifier);
  if (found == tables_named_.end()) {
    std::optional<parser::TableRef> table = first_table_named(parse_->root(), qualifier);
    found = tables_named_.emplace(std::string(qualifier), std::move(table)).first;
  }
  return found->second;
}

const std::vector<std::string_view>& SourcesYaml::lines() const {
  if (!lines_) lines_ = yaml_lines(text_);
  return *lines_;
}

bool SourcesYaml::may_declare_source(const std::string& source) const {
  if (!sources_) {
    sources_.emplace();
    if (auto config = db::parse_sources_config(text_)) {
      std::vector<std::string>& names = sources_->emplace();
      for (const core::SourceDef& declared : config.value().sources) names.push_back(declared.name);
    }
  }
  return !*sources_ || std::find((*sources_)->begin(), (*sources_)->end(), source) !=
                           (*sources_)->end();
}

std::optional<YamlInsertion> SourcesYaml::columns_end(const std::optional<std::string>& source,
                                                      const std::string& table) const {
  auto found = columns_ends_.find({source, table});
  if (found == columns_ends_.end()) {
    const std::optional<YamlInsertion> end = columns_block_end(lines(), source, table);
    found = columns_ends_.emplace(std::pair{source, table}, end).first;
  }
  return found->second;
}

std::vector<CodeFix> cast_fixes(const typing::Diagnostic& diagnostic, const CastTargets& casts) {
  if (!casts.covered(diagnostic.range)) return {};
  return cast_edits(casts, diagnostic.range, kCastTypes);
}

std::vector<CodeFix> type_mismatch_cast_fix(const typing::Diagnostic& diagnostic,
                                            const CastTargets& casts) {
  const auto* mismatch =
      diagnostic.data ? std::get_if<typing::TypeMismatch>(&*diagnostic.data) : nullptr;
  if (!mismatch || !casts.covered(diagnostic.range)) return {};
  const std::string_view expected = mismatch->expected_type;
  return cast_edits(casts, diagnostic.range, std::span(&expected, 1));
}

std::vector<CodeFix> code_fixes_for_diagnostic(const typing::Diagnostic& diagnostic,
                                               std::string_view analysed_text,
                                               std::string_view sources_text,
                                               const CastTargets* casts,
                                               const SourcesYaml* sources) {
  using typing::DiagnosticCode;
  std::optional<CastTargets> own;
  const auto cast_targets = [&]() -> const CastTargets& {
    if (casts) return *casts;
    if (!own) own.emplace(analysed_text);
    return *own;
  };
  std::optional<SourcesYaml> own_yaml;
  const auto sources_yaml = [&]() -> const SourcesYaml& {
    if (sources) return *sources;
    if (!own_yaml) own_yaml.emplace(sources_text);
    return *own_yaml;
  };
  const typing::DiagnosticData* data = diagnostic.data ? &*diagnostic.data : nullptr;
  std::vector<CodeFix> fixes;
  switch (diagnostic.code) {
    case DiagnosticCode::UndefinedModelRef:
      if (auto* ref = data ? std::get_if<typing::UndefinedModelRef>(data) : nullptr) {
        fixes.emplace_back(fix::CreateModel{
            "Create model '" + ref->model_name + "'", ref->model_name,
            "SELECT\n    -- TODO: implement " + ref->model_name + "\n    1 AS placeholder\n",
            path_folders_at(cast_targets(), diagnostic.range.start, ref->model_name)});
      }
      break;
    case DiagnosticCode::UndefinedSource:
      if (auto* source = data ? std::get_if<typing::UndefinedSource>(data) : nullptr) {
        if (auto added = table_fix(sources_yaml(), source->source_name, source->table_name))
          fixes.emplace_back(std::move(*added));
      }
      break;
    case DiagnosticCode::CannotInferType:
      return cast_fixes(diagnostic, cast_targets());
    case DiagnosticCode::UndeclaredColumn:
      if (auto* column = data ? std::get_if<typing::UndeclaredColumn>(data) : nullptr;
          column && column->qualifier && column->column_name != "*") {
        const auto table = qualified_source_table(cast_targets(), *column->qualifier);
        if (!table) break;
        if (auto added =
                column_fix(sources_yaml(), column->column_name, table->first, table->second))
          fixes.emplace_back(std::move(*added));
      }
      break;
    case DiagnosticCode::TypeMismatch:
      return type_mismatch_cast_fix(diagnostic, cast_targets());
    case DiagnosticCode::MissingSeedSidecar:
      if (auto* missing = data ? std::get_if<typing::MissingSeedSidecar>(data) : nullptr) {
        if (auto pin = sidecar_fix(*missing, analysed_text)) fixes.emplace_back(std::move(*pin));
      }
      break;
    default:
      break;
  }
  return fixes;
}

namespace {

bool overlaps(parser::TextSpan diagnostic, parser::TextSpan range) {
  return diagnostic.end >= range.start && range.end >= diagnostic.start;
}

// A link that leads nowhere takes the name too: creating the file would write its target.
bool file_taken(const db::Database& snapshot, const fs::path& path) {
  return core::entry_present(path) || snapshot.find_source_file(path).has_value();
}

bool inside(const fs::path& path, const fs::path& root) {
  return !root.empty() && core::owning_project_root(path, {root}).has_value();
}

// What the fixes of one request share: the document, the analysed text and its project.
struct FixContext {
  const db::Database& snapshot;
  const CodeActionTarget& target;
  std::shared_ptr<const std::string> text;
  fs::path project_root;
  std::shared_ptr<const std::string> sources_text;
  std::optional<fs::path> sources_file = std::nullopt;  // where the project's sources edits go
  // Over `sources_text`.
  const SourcesYaml* sources_yaml = nullptr;
  // The sources text's index, which nothing memoises: built once per request, by the first fix
  // that edits it.
  const std::shared_ptr<const LineIndex>& sources_lines() const {
    if (!sources_index) sources_index = std::make_shared<const LineIndex>(sources_text);
    return sources_index;
  }
  mutable std::shared_ptr<const LineIndex> sources_index = nullptr;
};

// An edit of the sources file in the shape that carries a version where the editor reads one: the
// file is edited by hand beside the models, and lines placed by an older text land elsewhere.
WorkspaceEdit versioned(WorkspaceEdit edit) {
  edit.shape = WorkspaceEdit::Shape::DocumentChanges;
  return edit;
}

std::optional<WorkspaceEdit> sources_edit(const FixContext& context, const fix::AddYamlLines& add) {
  if (context.project_root.empty()) return std::nullopt;
  const std::string& sources = *context.sources_text;
  const std::optional<fs::path>& existing = context.sources_file;
  std::string lines;
  for (const std::string& line : add.lines) lines += line + "\n";
  if (sources.empty()) {
    // Nothing to add to: a new sources file holds the lines under its key.
    if (!existing) {
      const fs::path created = context.project_root / "sources.yml";
      if (core::entry_present(created)) return std::nullopt;  // a link that leads nowhere
      return new_file_edit(created, "sources:\n" + lines);
    }
    FileEdits fill{
        *existing, {TextEdit{parser::TextSpan{}, "sources:\n" + lines}}, context.sources_lines()};
    return versioned(text_changes(std::move(fill)));
  }
  if (!existing) return std::nullopt;  // the text came from a file that is gone
  auto at = static_cast<std::uint32_t>(context.sources_lines()->offset(LineCol{add.line + 1, 0}));
  if (sources.back() != '\n' && add.line + 1 >= context.sources_yaml->lines().size()) {
    // After the last line, which has no line feed: the lines go on a line of their own.
    at = static_cast<std::uint32_t>(sources.size());
    lines = "\n" + lines;
  }
  FileEdits insert{
      *existing, {TextEdit{parser::TextSpan(at, at), std::move(lines)}}, context.sources_lines()};
  return versioned(text_changes(std::move(insert)));
}

// An insertion within the lines of an existing sources file.
std::optional<WorkspaceEdit> sources_edit(const FixContext& context,
                                          const fix::InsertYamlText& insert) {
  if (context.project_root.empty() || !context.sources_file ||
      insert.offset > context.sources_text->size()) {
    return std::nullopt;
  }
  FileEdits edits{*context.sources_file,
                  {TextEdit{parser::TextSpan(insert.offset, insert.offset), insert.text}},
                  context.sources_lines()};
  return versioned(text_changes(std::move(edits)));
}

// Where the dotted paths of the analysed file start: the scan path of its project that holds it,
// else the project root.
fs::path path_base(const FixContext& context) {
  const std::optional<db::ProjectInput> project =
      context.snapshot.find_project(context.project_root);
  if (!project) return context.project_root;
  return db::model_path_base(context.snapshot, *project, context.target.analysed);
}

std::optional<WorkspaceEdit> fix_edit(const FixContext& context, const CodeFix& code_fix) {
  if (const auto* edit = std::get_if<fix::Edit>(&code_fix)) {
    FileEdits edits{context.target.analysed, {TextEdit{edit->range, edit->new_text}}};
    return text_changes(std::move(edits));
  }
  if (const auto* create = std::get_if<fix::CreateModel>(&code_fix)) {
    if (!is_identifier(create->model_name)) return std::nullopt;
    fs::path directory = create->folders.empty() ? context.target.analysed.parent_path()
                                                 : path_base(context);
    for (const std::string& folder : create->folders) directory /= folder;
    if (directory.empty()) directory = context.project_root;
    const fs::path path = directory / (create->model_name + ".sql");
    if (!inside(path, context.project_root) || file_taken(context.snapshot, path)) {
      return std::nullopt;
    }
    return new_file_edit(path, create->file_text);
  }
  if (const auto* add = std::get_if<fix::AddYamlLines>(&code_fix))
    return sources_edit(context, *add);
  if (const auto* insert = std::get_if<fix::InsertYamlText>(&code_fix))
    return sources_edit(context, *insert);
  const auto& pin = std::get<fix::PinSidecar>(code_fix);
  if (!pin.sidecar_path.is_absolute() || file_taken(context.snapshot, pin.sidecar_path)) {
    return std::nullopt;
  }
  std::string content = "columns:\n";
  for (const auto& [name, type] : pin.columns)
    content += "  - name: " + name + "\n    type: " + type.to_sql_string() + "\n";
  return new_file_edit(pin.sidecar_path, std::move(content));
}

std::string fix_title(const CodeFix& code_fix) {
  return std::visit([](const auto& f) { return f.title; }, code_fix);
}

void add_cte_action(std::vector<CodeAction>& actions, std::optional<CteAction> action,
                    const char* kind, const FixContext& context) {
  if (!action) return;
  FileEdits edits{context.target.analysed, std::move(action->edits)};
  actions.push_back(CodeAction{std::move(action->title), kind, text_changes(std::move(edits))});
}

}  // namespace

std::vector<CodeAction> code_actions(const db::Database& snapshot, const CodeActionTarget& target,
                                     parser::TextSpan span) {
  const std::optional<db::SourceFile> file = snapshot.find_source_file(target.analysed);
  FixContext context{snapshot, target, std::make_shared<const std::string>(), {},
                     std::make_shared<const std::string>()};
  if (file) {
    context.text = snapshot.text(*file);
    context.project_root = *snapshot.project_root(*file);
    if (auto project = snapshot.find_project(context.project_root)) {
      context.sources_text = snapshot.sources_yaml(*project);
      context.sources_file = snapshot.project_files(*project)->sources_file;
    }
  }
  // The memoised tree of the analysed text: nothing is parsed again here. A seed's
  // CSV is no SQL: its one fix reads its text, and a parse of its rows (tens of megabytes of them)
  // would cost gigabytes for nothing.
  const bool sql = file && !checks::is_seed_file(target.analysed);
  const CastTargets casts =
      sql ? CastTargets(*context.text, db::parse_file(snapshot, *file))
          : CastTargets(std::string_view());
  const SourcesYaml sources(*context.sources_text);
  context.sources_yaml = &sources;
  std::vector<CodeAction> actions;
  const auto diagnostics = checks::file_diagnostics(snapshot, target.analysed);
  // A column nothing holds has no type either: a cast around it fixes nothing.
  std::vector<parser::TextSpan> undeclared;
  for (const typing::Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.code == typing::DiagnosticCode::UndeclaredColumn)
      undeclared.push_back(diagnostic.range);
  }
  // Column references never overlap: the first one starting in a range is the one to look at.
  std::sort(undeclared.begin(), undeclared.end(),
            [](parser::TextSpan a, parser::TextSpan b) { return a.start < b.start; });
  const auto holds_undeclared = [&](parser::TextSpan range) {
    const auto first = std::lower_bound(
        undeclared.begin(), undeclared.end(), range.start,
        [](parser::TextSpan column, std::uint32_t at) { return column.start < at; });
    return first != undeclared.end() && range.end >= first->end;
  };
  for (const typing::Diagnostic& diagnostic : diagnostics) {
    if (!overlaps(diagnostic.range, span)) continue;
    if (diagnostic.code == typing::DiagnosticCode::CannotInferType &&
        holds_undeclared(diagnostic.range)) {
      continue;
    }
    for (const CodeFix& code_fix : code_fixes_for_diagnostic(
             diagnostic, *context.text, *context.sources_text, &casts, &sources)) {
      if (std::optional<WorkspaceEdit> edit = fix_edit(context, code_fix))
        actions.push_back(CodeAction{fix_title(code_fix), "quickfix", std::move(*edit)});
    }
  }
  if (const std::optional<parser::File> root = parser::File::cast(casts.parse().root())) {
    const CteSite site{*root, std::min<std::size_t>(span.start, context.text->size())};
    add_cte_action(actions, extract_cte_at(site), "refactor.extract", context);
    add_cte_action(actions, inline_cte_at(site), "refactor.inline", context);
  }
  return actions;
}

}  // namespace quilm::features
