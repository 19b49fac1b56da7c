#include "analysis/analysis.hpp"

#include "analysis/analysis_testing.hpp"
#include "db/file_lines.hpp"
#include "features/code_actions.hpp"
#include "features/completion.hpp"
#include "features/definition.hpp"
#include "features/edits.hpp"
#include "features/hover.hpp"
#include "features/references.hpp"
#include "features/rename.hpp"
#include "features/request_frame.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <iterator>
#include <utility>
#include <variant>

namespace quilm::analysis {
namespace {

namespace fs = std::filesystem;
using features::section_named;

// Both enumerations carry the protocol's numbers of the item kinds.
constexpr bool same_kind(features::CompletionKind feature, CompletionItemKind door) {
  return static_cast<int>(feature) == static_cast<int>(door);
}
static_assert(same_kind(features::CompletionKind::Function, CompletionItemKind::Function) &&
              same_kind(features::CompletionKind::Field, CompletionItemKind::Field) &&
              same_kind(features::CompletionKind::Module, CompletionItemKind::Module) &&
              same_kind(features::CompletionKind::File, CompletionItemKind::File) &&
              same_kind(features::CompletionKind::Struct, CompletionItemKind::Struct));

bool lies_in(const fs::path& path, const std::vector<fs::path>& places) {
  const fs::path normal = path.lexically_normal();
  for (const fs::path& place : places) {
    const fs::path relative = normal.lexically_relative(place.lexically_normal());
    if (!relative.empty() && *relative.begin() != "..") return true;
  }
  return false;
}

// Whether an edit may do this: change a file in the editable places, or the document the request
// came from (the editor has it open), and create or move files only in those places.
bool allowed(const EditorFileOperation& operation, const fs::path& document,
             const std::vector<fs::path>& places) {
  if (const auto* edits = std::get_if<EditorFileEdits>(&operation))
    return edits->path == document || lies_in(edits->path, places);
  if (const auto* create = std::get_if<EditorCreateFile>(&operation))
    return lies_in(create->path, places);
  const auto& rename = std::get<EditorRenameFile>(operation);
  return lies_in(rename.old_path, places) && lies_in(rename.new_path, places);
}

// The places whose files edits may touch: the workspace folders. A project outside them (one a
// document opened from elsewhere brought in) is read, never edited: its files name its own
// models, and the editor never offered them for editing. Without folders, the projects loaded.
std::vector<fs::path> editable_places(const WorkspaceView& view) {
  return view.workspace_folders.empty() ? view.project_roots : view.workspace_folders;
}

// The line index of the text the database holds for a registered path; of the empty text when
// none.
std::shared_ptr<const LineIndex> registered_lines(const db::Database& snapshot,
                                                  const fs::path& path) {
  if (auto file = snapshot.find_source_file(path)) return db::line_index(snapshot, *file);
  return std::make_shared<const LineIndex>(std::string_view());
}

// Whether the text's lines end in "\r\n", judged by its first line ending.
bool ends_lines_with_crlf(std::string_view text) {
  const std::size_t end = text.find('\n');
  return end != std::string_view::npos && end > 0 && text[end - 1] == '\r';
}

// Every "\n" not already preceded by "\r" written as "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}


// A diagnostic's data as the door carries it: one field a value, keys as the editor reads them.
using Fields = std::vector<DiagnosticField>;
Fields data_fields(const typing::UndefinedModelRef& d) {
  return {{"kind", "undefined-ref"}, {"modelName", d.model_name}};
}
Fields data_fields(const typing::UndefinedSource& d) {
  return {{"kind", "undefined-source"}, {"sourceName", d.source_name}, {"tableName", d.table_name}};
}
Fields data_fields(const typing::CannotInferType& d) {
  return {{"kind", "cannot-infer-type"}, {"columnName", d.column_name}};
}
Fields data_fields(const typing::UndeclaredColumn& d) {
  return {{"kind", "undeclared-column"},
          {"columnName", d.column_name},
          {"qualifier", d.qualifier ? DiagnosticValue(*d.qualifier) : DiagnosticValue()}};
}
Fields data_fields(const typing::TypeMismatch& d) {
  return {{"kind", "type-mismatch"},
          {"columnName", d.column_name},
          {"refName", d.ref_name},
          {"actualType", d.actual_type},
          {"expectedType", d.expected_type}};
}
// The frames left out of a long chain are no frame here: their count and the place among the
// frames where they stood.
Fields data_fields(const typing::ExpansionFrames& d) {
  std::vector<DiagnosticExpansion> frames;
  Fields out = {{"kind", "expansion-frames"}};
  for (const typing::ExpansionFrame& f : d.frames()) {
    if (f.omitted != 0) {
      out.push_back({"omittedFrames", f.omitted});
      out.push_back({"omittedAt", frames.size()});
      continue;
    }
    frames.push_back({f.function, f.param, f.bound_type});
  }
  out.push_back({"frames", std::move(frames)});
  return out;
}
Fields data_fields(const typing::MissingSeedSidecar& d) {
  return {{"kind", "missing-seed-sidecar"},
          {"csvPath", d.csv_path.string()},
          {"sidecarPath", d.sidecar_path.string()}};
}

std::string expansion_line(const typing::ExpansionFrame& frame) {
  if (frame.omitted != 0) {
    return "\u2026 " + std::to_string(frame.omitted) +
           (frame.omitted == 1 ? " expansion omitted" : " expansions omitted");
  }
  return "in expansion of `" + frame.function + "`, `" + frame.param + "` was bound to " +
         frame.bound_type;
}

}  // namespace

Analysis::Analysis(db::Database snapshot, std::shared_ptr<const WorkspaceView> view,
                   PositionEncoding encoding)
    : db_(std::move(snapshot)), view_(std::move(view)), encoding_(encoding) {}

RegisteredPlace Analysis::registered_place(const fs::path& document,
                                           EditorPosition position) const {
  const auto host = view_->segments.find(document);
  if (host == view_->segments.end())
    return {document, registered_lines(db_, document)->protocol_offset(position, encoding_)};
  // A multi-model file (its sections share the host's index): the section whose body starts last
  // at or before the place. Before the first one, the host itself, which holds no text of its own.
  if (host->second.empty() || !host->second.front().host_lines) return {document, 0};
  const std::size_t offset = host->second.front().host_lines->protocol_offset(position, encoding_);
  const ModelSegment* holder = nullptr;
  for (const ModelSegment& segment : host->second) {
    if (segment.body_start <= offset) holder = &segment;
  }
  if (!holder) return {document, 0};
  return {holder->virtual_path(), offset - holder->body_start};
}

EditorLocation Analysis::editor_location(const fs::path& path, parser::TextSpan span,
                                         db::PathLineIndexes& indexes,
                                         const LineIndex* unregistered) const {
  if (const auto [host, section] = section_named(view_->segments, path);
      section && section->host_lines) {
    const LineIndex& lines = *section->host_lines;
    return {*host,
            {lines.protocol_position(std::size_t{section->body_start} + span.start, encoding_),
             lines.protocol_position(std::size_t{section->body_start} + span.end, encoding_)}};
  }
  static const LineIndex kNoText{std::string_view()};
  const LineIndex* counted = unregistered ? unregistered : indexes.of(path);
  const LineIndex& lines = counted ? *counted : kNoText;
  EditorRange range{lines.protocol_position(span.start, encoding_),
                    lines.protocol_position(span.end, encoding_)};
  const features::PythonModelOrigin* origin = view_->python_origins.find(path);
  if (!origin) return {path, range};
  // A Python model's SQL is no text of its Python file: its places go below the decorator.
  range.start.line = shifted_line(range.start.line, origin->decorator_line);
  range.end.line = shifted_line(range.end.line, origin->decorator_line);
  return {origin->python_file(), range};
}

std::vector<EditorDiagnostic> Analysis::editor_diagnostics(
    const fs::path& path, std::vector<typing::Diagnostic> diagnostics,
    db::PathLineIndexes& indexes) const {
  std::vector<EditorDiagnostic> out;
  out.reserve(diagnostics.size());
  // A project's sources file is no registered text: its diagnostics count over the project's
  // sources text.
  std::optional<LineIndex> sources_lines;
  if (!indexes.of(path) && !diagnostics.empty()) {
    if (const std::optional<db::ProjectInput> project = db_.find_project(path.parent_path()))
      sources_lines.emplace(db_.sources_yaml(*project));
  }
  const LineIndex* unregistered = sources_lines ? &*sources_lines : nullptr;
  // The checks give byte spans of the registered text (or of the sources text): each is counted
  // here, once, on the file the editor shows.
  for (typing::Diagnostic& diagnostic : diagnostics) {
    EditorDiagnostic placed;
    placed.range = editor_location(path, diagnostic.range, indexes, unregistered).range;
    placed.message = std::move(diagnostic.message);
    if (std::optional<std::string_view> code = typing::diagnostic_code_name(diagnostic.code))
      placed.code = std::string(*code);
    placed.severity = static_cast<DiagnosticSeverity>(diagnostic.severity);
    if (diagnostic.data) {
      placed.data =
          std::visit([](const auto& d) { return data_fields(d); }, *diagnostic.data);
      // Outermost expansion first: each frame adds a line to the message and, when it has a
      // place, a related entry. A frame on a file the database does not hold has none.
      if (const auto* expansions = std::get_if<typing::ExpansionFrames>(&*diagnostic.data)) {
        expansions->visit_outward_in([&](const typing::ExpansionFrame& frame) {
          std::string line = expansion_line(frame);
          placed.message += "\n" + line;
          if (frame.file && frame.range && indexes.of(*frame.file)) {
            placed.related.push_back(
                {editor_location(*frame.file, *frame.range, indexes), std::move(line)});
          }
        });
      }
    }
    out.push_back(std::move(placed));
  }
  return out;
}

std::vector<EditorDiagnostic> AnalysisTesting::editor_diagnostics(
    const Analysis& analysis, const fs::path& path, std::vector<typing::Diagnostic> diagnostics) {
  db::PathLineIndexes indexes(analysis.db_);
  return analysis.editor_diagnostics(path, std::move(diagnostics), indexes);
}

EditorWorkspaceEdit AnalysisTesting::editor_edit(const Analysis& analysis,
                                                 const features::WorkspaceEdit& edit) {
  return analysis.editor_edit(edit);
}

std::vector<EditorCodeAction> AnalysisTesting::editor_actions(
    const Analysis& analysis, std::vector<features::CodeAction> actions) {
  return analysis.editor_actions(std::move(actions));
}

std::vector<EditorLocation> Analysis::placed(
    const std::vector<features::Location>& locations) const {
  db::PathLineIndexes indexes(db_);
  std::vector<EditorLocation> out;
  out.reserve(locations.size());
  std::size_t n = 0;
  for (const features::Location& location : locations) {
    if (++n % 1024 == 0) inc::cancellation_point(db_);  // one file may give tens of thousands
    out.push_back(editor_location(location.path, location.span, indexes));
  }
  return out;
}

EditorWorkspaceEdit Analysis::editor_edit(const features::WorkspaceEdit& edit) const {
  db::PathLineIndexes indexes(db_);
  EditorWorkspaceEdit out{edit.shape == features::WorkspaceEdit::Shape::Changes
                              ? EditorEditShape::Changes
                              : EditorEditShape::DocumentChanges,
                          {}};
  out.operations.reserve(edit.operations.size());
  for (const features::FileOperation& operation : edit.operations) {
    if (const auto* create = std::get_if<features::CreateFile>(&operation)) {
      out.operations.emplace_back(EditorCreateFile{create->path});
      continue;
    }
    if (const auto* rename = std::get_if<features::RenameFile>(&operation)) {
      out.operations.emplace_back(EditorRenameFile{rename->old_path, rename->new_path});
      continue;
    }
    const auto* group = &std::get<features::FileEdits>(operation);
    EditorFileEdits edits;
    edits.edits.reserve(group->edits.size());
    for (const features::TextEdit& text_edit : group->edits) {
      EditorLocation at = editor_location(group->path, text_edit.span, indexes,
                                          group->unregistered_lines.get());
      edits.path = std::move(at.path);
      edits.edits.push_back({at.range, text_edit.new_text});
    }
    if (edits.edits.empty()) edits.path = editor_location(group->path, {}, indexes).path;
    // Inserted lines end as the file's own do, so a CRLF file gets no mixed endings.
    const LineIndex* lines = group->unregistered_lines.get();
    if (const ModelSegment* section = section_named(view_->segments, group->path).second)
      lines = section->host_lines.get();
    if (!lines) lines = indexes.of(group->path);
    if (lines && ends_lines_with_crlf(lines->text())) {
      for (EditorTextEdit& text_edit : edits.edits) text_edit.new_text = with_crlf(text_edit.new_text);
    }
    out.operations.emplace_back(std::move(edits));
  }
  return out;
}

std::optional<std::string> Analysis::hover(const fs::path& document,
                                           EditorPosition position) const {
  const RegisteredPlace at = registered_place(document, position);
  return features::hover(db_, at.path, at.offset);
}

EditorCompletionList Analysis::completion(const fs::path& document,
                                          EditorPosition position) const {
  const RegisteredPlace at = registered_place(document, position);
  features::CompletionList list = features::completion(db_, at.path, at.offset);
  EditorCompletionList answer;
  answer.items.reserve(list.items.size());
  for (features::CompletionItem& item : list.items) {
    answer.items.push_back({std::move(item.label), static_cast<CompletionItemKind>(item.kind),
                            std::move(item.detail), std::move(item.documentation),
                            std::move(item.insert_text)});
  }
  answer.incomplete = list.incomplete;
  if (list.replaced) {
    db::PathLineIndexes indexes(db_);
    answer.replaced = editor_location(at.path, *list.replaced, indexes).range;
  }
  return answer;
}

std::vector<EditorLocation> Analysis::definition(const fs::path& document,
                                                 EditorPosition position) const {
  const RegisteredPlace at = registered_place(document, position);
  return placed(features::definition(db_, at.path, at.offset));
}

std::vector<EditorLocation> Analysis::references(const fs::path& document,
                                                 EditorPosition position) const {
  const RegisteredPlace at = registered_place(document, position);
  return placed(features::references(db_, at.path, at.offset));
}

std::optional<EditorRenameRange> Analysis::prepare_rename(const fs::path& document,
                                                          EditorPosition position) const {
  const RegisteredPlace at = registered_place(document, position);
  std::optional<features::PrepareRenameAnswer> answer =
      features::prepare_rename(db_, {document, at.path, at.offset});
  if (!answer) return std::nullopt;
  db::PathLineIndexes indexes(db_);
  return EditorRenameRange{editor_location(at.path, answer->span, indexes).range,
                           std::move(answer->placeholder)};
}

RenameAnswer Analysis::rename(const fs::path& document, EditorPosition position,
                              const std::string& new_name) const {
  const RegisteredPlace at = registered_place(document, position);
  const features::VirtualPaths virtuals{view_->segments, view_->python_origins};
  features::RenameOutcome outcome =
      features::rename(db_, {document, at.path, at.offset}, new_name, virtuals);
  RenameAnswer answer;
  if (auto* refusal = std::get_if<features::RenameRefusal>(&outcome)) {
    answer.refusal = std::move(refusal->message);
    return answer;
  }
  auto* edit = std::get_if<features::RenameEdit>(&outcome);
  if (!edit) return answer;
  const std::vector<fs::path> places = editable_places(*view_);
  // A file that cannot move refuses the rename, since its readers' edits alone would break them;
  // other edits outside the workspace are left out.
  EditorWorkspaceEdit placed_edit = editor_edit(edit->edit);
  for (const EditorFileOperation& op : placed_edit.operations) {
    const auto* moved = std::get_if<EditorRenameFile>(&op);
    if (moved && !allowed(op, document, places)) {
      answer.refusal =
          "Cannot rename " + moved->old_path.string() + ": it lies outside the workspace";
      return answer;
    }
  }
  std::erase_if(placed_edit.operations,
                [&](const auto& op) { return !allowed(op, document, places); });
  answer.edit = std::move(placed_edit);
  if (edit->move) answer.move = ModelFileMove{edit->move->old_path, edit->move->new_path};
  return answer;
}

std::vector<EditorCodeAction> Analysis::code_actions(const fs::path& document,
                                                     const EditorRange& range) const {
  const RegisteredPlace start = registered_place(document, range.start);
  const RegisteredPlace end = registered_place(document, range.end);
  // A range reaching into a later section ends at the end of the one it starts in.
  const std::size_t end_offset =
      end.path == start.path ? std::max(start.offset, end.offset)
                             : registered_lines(db_, start.path)->text().size();
  std::vector<features::CodeAction> actions = features::code_actions(
      db_, {document, start.path},
      parser::TextSpan(static_cast<std::uint32_t>(start.offset),
                       static_cast<std::uint32_t>(std::max(start.offset, end_offset))));
  const std::vector<fs::path> places = editable_places(*view_);
  std::vector<EditorCodeAction> out = editor_actions(std::move(actions));
  std::erase_if(out, [&](const EditorCodeAction& action) {
    return !std::all_of(action.edit.operations.begin(), action.edit.operations.end(),
                        [&](const auto& op) { return allowed(op, document, places); });
  });
  return out;
}

std::vector<EditorCodeAction> Analysis::editor_actions(
    std::vector<features::CodeAction> actions) const {
  std::vector<EditorCodeAction> out;
  out.reserve(actions.size());
  for (features::CodeAction& action : actions) {
    out.push_back(
        {std::move(action.title), std::move(action.kind), editor_edit(action.edit)});
  }
  return out;
}

DocumentPublication Analysis::diagnostics(const fs::path& document, std::size_t limit) const {
  std::optional<std::vector<ModelSegment>> segments;
  if (auto found = view_->segments.find(document); found != view_->segments.end())
    segments = found->second;
  DocumentDiagnostics found = document_diagnostics(db_, document, segments, limit);
  DocumentPublication publication;
  publication.left_out = found.left_out;
  publication.stamp = std::move(found.stamp);
  // Frames name few files, each many times: one index per file, memoised across publications.
  db::PathLineIndexes indexes(db_);
  for (PathDiagnostics& entry : found.paths) {
    std::vector<EditorDiagnostic> converted =
        editor_diagnostics(entry.path, std::move(entry.diagnostics), indexes);
    std::move(converted.begin(), converted.end(), std::back_inserter(publication.diagnostics));
  }
  return publication;
}

DiagnosticsStamp Analysis::diagnostics_stamp(const fs::path& document) const {
  const auto found = view_->segments.find(document);
  return analysis::diagnostics_stamp(
      db_, document,
      found == view_->segments.end() ? std::nullopt : std::make_optional(found->second));
}

WarmUp::WarmUp(const Analysis& snapshot, AnalysisHandle handle)
    : handle_(std::move(handle)),
      revision_(snapshot.database().revision()),
      files_(warm_up_files(snapshot.database())) {}

void WarmUp::help(bool first) noexcept {
  try {
    const db::Database snapshot = inc::snapshot(handle_.database());
    if (snapshot.revision() != revision_) return;  // the check's revision is gone
    if (first) warm_up_workspace(snapshot);
    take_files(snapshot);
    resolve_paths(snapshot);
    read_chain_ahead(snapshot);
  } catch (const std::exception&) {
    // Cancelled by a write, or an error the check meets and reports itself.
  }
}

void WarmUp::take_files(const db::Database& snapshot) {
  for (std::size_t n = taken_.fetch_add(1); n < files_.size(); n = taken_.fetch_add(1))
    warm_up_file(snapshot, files_[files_.size() - 1 - n]);
}

void WarmUp::resolve_paths(const db::Database& snapshot) {
  // The check walks the chain its document reads once it is out of files, resolving each model
  // path on the way, one after another: resolved here on every helper meanwhile, from the end it
  // starts at (each model reads the ones before it by path), it finds most of them resolved. Ends
  // once the chain is known, so that reading ahead of the typing starts at once.
  for (std::size_t n = resolving_.fetch_add(1);
       n < files_.size() && !ordered_.load(std::memory_order_relaxed);
       n = resolving_.fetch_add(1)) {
    resolve_file_paths(snapshot, files_[files_.size() - 1 - n]);
  }
}

void WarmUp::read_chain_ahead(const db::Database& snapshot) {
  for (;;) {
    db::SourceFile file = db::SourceFile::from_index(0);
    {
      std::unique_lock lock(chain_mutex_);
      // Reads until it is a full read-ahead in front of the typing, then sleeps until the typing
      // has used up half of it, so the typing wakes the readers once per half read-ahead rather
      // than every few models (each wake-up costs it more than a model). Waits only while the
      // typing runs: it ends on a cancellation too, and then releases this.
      const std::size_t ahead = chain_reading_ ? kReadAhead : kReadAhead / 2;
      if (!chain_over_ && !(chain_known_ && (chain_read_ >= chain_.size() ||
                                             chain_read_ < chain_typed_ + ahead))) {
        chain_reading_ = false;
        ++chain_sleepers_;
        chain_changed_.wait(lock, [this] {
          return chain_over_ || (chain_known_ && (chain_read_ >= chain_.size() ||
                                                  chain_read_ < chain_typed_ + kReadAhead / 2));
        });
        --chain_sleepers_;
        chain_reading_ = true;
      }
      // The model being typed and those before it need no reading.
      chain_read_ = std::max(chain_read_, chain_typed_ + 1);
      if (chain_over_ || chain_read_ >= chain_.size()) return;
      file = chain_[chain_read_++];
    }
    read_chain_model(snapshot, file);
  }
}

void WarmUp::chain_moved(std::size_t typed, bool over) {
  bool wake = false;
  {
    const std::lock_guard lock(chain_mutex_);
    chain_typed_ = typed;
    chain_over_ = chain_over_ || over;
    wake = chain_sleepers_ > 0 && (chain_over_ || chain_read_ < chain_typed_ + kReadAhead / 2);
  }
  if (wake) chain_changed_.notify_all();
}

void WarmUp::type_chain(const Analysis& check, const std::filesystem::path& document) noexcept {
  std::size_t typed = 0;
  try {
    const db::Database& snapshot = check.database();
    if (snapshot.revision() == revision_ && !document.empty()) {
      // Typing waits for every file's signatures anyway (a third of the models of a workspace may
      // call a function): until the files are taken, this thread reads them like a helper, and
      // the walk below finds the path keys memoised instead of parsing files a helper will parse
      // once more.
      take_files(snapshot);
      std::vector<db::SourceFile> chain = model_chain_order(snapshot, document);
      ordered_ = true;
      {
        const std::lock_guard lock(chain_mutex_);
        chain_ = chain;
        chain_known_ = true;
      }
      chain_changed_.notify_all();
      for (const db::SourceFile file : chain) {
        type_chain_model(snapshot, file);
        // Woken a few models at a time: each wake-up of the readers costs more than a model.
        if (++typed % (kReadAhead / 4) == 0) chain_moved(typed, false);
      }
    }
  } catch (const std::exception&) {
    // Cancelled by a write, or an error the check meets and reports itself.
  }
  ordered_ = true;
  chain_moved(typed, true);
}

Analysis AnalysisHandle::snapshot() const {
  return Analysis(inc::snapshot(db_), view_, encoding_);
}

std::optional<Interruption> Analysis::interruption(const std::exception& error) noexcept {
  if (dynamic_cast<const inc::Cancelled*>(&error)) return Interruption::Cancelled;
  if (dynamic_cast<const inc::DepthLimitExceeded*>(&error)) return Interruption::TooDeep;
  return std::nullopt;
}

std::optional<std::string> Analysis::new_name_refusal(const std::string& new_name) {
  if (features::is_valid_new_name(new_name)) return std::nullopt;
  return features::invalid_identifier_message(new_name);
}

}  // namespace quilm::analysis
