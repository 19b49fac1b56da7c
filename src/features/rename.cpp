#include "features/rename.hpp"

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
  std::optional<RequestFrame> request = request_frame(snapshot, target.path, target.position);
  if (!request) return std::nullopt;
  std::optional<parser::File> root = file_root(snapshot, request->file);
  if (!root) return std::nullopt;
  return Frame{std::move(*request), std::move(*root)};
}

LineColRange range_in(const LineIndex& lines, TextSpan span) {
  return lines.range(span.start, span.end);
}

// The column reference around the cursor: the innermost expression holding it whose tokens read as
// `name` or `q.name`; the later one wins between two of one length.
std::optional<TextSpan> column_name_span(const parser::File& root, std::size_t offset,
                                         const std::string& name) {
  std::optional<TextSpan> found;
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
    found = parser::span_of(tokens.size() == 1 ? tokens[0] : tokens[2]);
  }
  return found;
}

std::optional<parser::Cte> main_cte(const parser::File& root, std::string_view name) {
  auto main = root.select_stmt();
  if (!main) return std::nullopt;
  auto with = main->with_clause();
  if (!with) return std::nullopt;
  for (const parser::Cte& cte : with->ctes()) {
    if (cte.name() == name) return cte;
  }
  return std::nullopt;
}

// The IDENT token of a path reference that holds its last segment.
std::optional<TextSpan> last_segment_token(const parser::QuilmPathRef& ref) {
  auto path = ref.path();
  if (!path) return std::nullopt;
  std::optional<TextSpan> last;
  for (const syntax::Element& element : path->syntax().children_with_tokens()) {
    if (element.is_token() && parser::from_raw(element.kind()) == parser::SyntaxKind::IDENT) {
      const auto range = element.text_range();
      last = TextSpan(range.start, range.end);
    }
  }
  return last;
}

// Longest file name most file systems hold, in bytes.
constexpr std::size_t kMaxFileName = 255;

// The references that name the model: those whose path resolves to its file, by the rule the
// checks use; with no file, those that spell the same path.
RenameOutcome model_rename(const db::Database& snapshot, const std::vector<std::string>& segments,
                           const std::string& new_name, const VirtualPaths& virtuals) {
  const std::string& old_name = segments.back();
  const std::string file_name = new_name + ".sql";
  if (file_name.size() > kMaxFileName) {
    return RenameRefusal{"Cannot rename model '" + old_name + "' to '" + new_name +
                         "': the file name " + file_name + " is longer than " +
                         std::to_string(kMaxFileName) + " bytes"};
  }
  ModelResolver resolver(snapshot);
  const std::optional<db::SourceFile> model = resolver.model(segments);
  RenameEdit answer{WorkspaceEdit{WorkspaceEdit::Shape::DocumentChanges, {}}, std::nullopt};
  if (model) {
    const fs::path old_path = *snapshot.path(*model);
    fs::path host;
    if (section_of(virtuals, old_path, &host)) {
      return RenameRefusal{"Cannot rename model '" + old_name +
                           "': it is defined in a section of " + host.string()};
    }
    if (auto origin = virtuals.python_origins.find(old_path);
        origin != virtuals.python_origins.end()) {
      return RenameRefusal{"Cannot rename model '" + old_name +
                           "': it is made by the Python file " +
                           origin->second.python_file.string()};
    }
  }
  bool referenced = false;
  if (auto files = workspace_files(snapshot)) {
    for (const db::SourceFile file : *files) {
      const std::optional<parser::File> root = file_root(snapshot, file);
      if (!root) continue;
      std::vector<TextSpan> spans;
      for (const parser::CstNode& node : root->syntax().preorder()) {
        auto ref = parser::QuilmPathRef::cast(node);
        if (!ref) continue;
        const std::vector<std::string> named = segments_text(*ref);
        if (model ? resolver.model(named) != model : named != segments) continue;
        if (auto token = last_segment_token(*ref)) spans.push_back(*token);
      }
      if (spans.empty()) continue;
      referenced = true;
      const fs::path path = *snapshot.path(file);
      if (auto refusal = python_made_refusal(virtuals, path, "model '" + old_name + "'"))
        return *refusal;
      const std::shared_ptr<const std::string> text = snapshot.text(file);
      std::vector<TextEdit> edits;
      for (const LineColRange& range : text_ranges(*text, spans))
        edits.push_back({range, new_name});
      if (auto placed = placed_edits(virtuals, path, text, std::move(edits)))
        answer.edit.operations.emplace_back(std::move(*placed));
    }
  }
  if (!referenced && !model) return std::monostate{};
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
  const LineIndex& text = *frame->request.lines;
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
      return PrepareRenameAnswer{range_in(text, ref.range()),
                                 path->segments.empty() ? "" : path->segments.back()};
    }
    return std::nullopt;
  }
  std::optional<std::string> name;
  if (const auto* table = std::get_if<parser::symbol::TableName>(&symbol)) name = table->name;
  if (const auto* cte = std::get_if<parser::symbol::CteName>(&symbol)) name = cte->name;
  if (name) {
    auto cte = main_cte(frame->root, *name);
    if (!cte || !cte->name_range()) return std::nullopt;
    return PrepareRenameAnswer{range_in(text, *cte->name_range()), *name};
  }
  if (const auto* column = std::get_if<parser::symbol::Column>(&symbol)) {
    auto span = column_name_span(frame->root, frame->request.offset, column->ref.name);
    if (!span) return std::nullopt;
    return PrepareRenameAnswer{range_in(text, *span), column->ref.name};
  }
  return std::nullopt;
}

RenameOutcome rename(const db::Database& snapshot, const RenameTarget& target,
                     const std::string& new_name, const VirtualPaths& virtuals) {
  const std::optional<Frame> frame = frame_of(snapshot, target);
  if (!frame) return std::monostate{};
  const parser::SymbolAtOffset symbol = parser::find_symbol_at(frame->root, frame->request.offset);
  std::optional<std::string> name;
  if (const auto* table = std::get_if<parser::symbol::TableName>(&symbol)) name = table->name;
  if (const auto* cte = std::get_if<parser::symbol::CteName>(&symbol)) name = cte->name;
  if (name) {
    // As many places as references finds: a write waiting meanwhile gets in every 1,024.
    std::size_t polls = 0;
    const std::function<void()> poll = [&snapshot, &polls] {
      if (++polls % 1024 == 0) inc::cancellation_point(snapshot);
    };
    const std::vector<TextSpan> spans = find_name_occurrences(frame->root, *name, poll);
    if (spans.empty()) return std::monostate{};
    std::vector<TextEdit> edits;
    for (const LineColRange& range : text_ranges(*frame->request.lines, spans)) {
      poll();
      edits.push_back({range, new_name});
    }
    auto placed = placed_edits(virtuals, target.path, frame->request.text, std::move(edits));
    if (!placed) return std::monostate{};
    return RenameEdit{text_changes(std::move(*placed)), std::nullopt};
  }
  if (const auto* path = std::get_if<parser::symbol::ModelPath>(&symbol)) {
    // A model in a subfolder (quilm.models.staging.orders) is named by its folders too: renaming
    // the second segment would rename the folder in every path below it.
    if (path->segments.size() != 2 || path->segments[0] != "models") return std::monostate{};
    return model_rename(snapshot, path->segments, new_name, virtuals);
  }
  if (const auto* column = std::get_if<parser::symbol::Column>(&symbol)) {
    ColumnRenameRequest request{target.path, column->ref, frame->request.offset, new_name};
    ColumnRenameOutcome outcome = column_rename(snapshot, request, virtuals);
    if (auto* edit = std::get_if<WorkspaceEdit>(&outcome))
      return RenameEdit{std::move(*edit), std::nullopt};
    if (auto* refusal = std::get_if<RenameRefusal>(&outcome)) return std::move(*refusal);
  }
  return std::monostate{};
}

}  // namespace quilm::features
