#include "analysis/analysis.hpp"

#include "db/file_lines.hpp"
#include "features/definition.hpp"
#include "features/hover.hpp"
#include "features/references.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

namespace quilm::analysis {
namespace {

namespace fs = std::filesystem;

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
bool allowed(const features::FileOperation& operation, const fs::path& document,
             const std::vector<fs::path>& places) {
  if (const auto* edits = std::get_if<features::FileEdits>(&operation))
    return edits->path == document || lies_in(edits->path, places);
  if (const auto* create = std::get_if<features::CreateFile>(&operation))
    return lies_in(create->path, places);
  const auto& rename = std::get<features::RenameFile>(operation);
  return lies_in(rename.old_path, places) && lies_in(rename.new_path, places);
}

// The places whose files edits may touch: the workspace folders. A project outside them (one a
// document opened from elsewhere brought in) is read, never edited: its files name its own
// models, and the editor never offered them for editing. Without folders, the projects loaded.
std::vector<fs::path> editable_places(const WorkspaceView& view) {
  return view.workspace_folders.empty() ? view.project_roots : view.workspace_folders;
}

// The range `lines` further down.
EditorRange shifted(EditorRange range, std::uint32_t lines) {
  range.start.line = shifted_line(range.start.line, lines);
  range.end.line = shifted_line(range.end.line, lines);
  return range;
}

// The line index of the text the database holds for a registered path; of the empty text when
// none.
std::shared_ptr<const LineIndex> registered_lines(const db::Database& snapshot,
                                                  const fs::path& path) {
  if (auto file = snapshot.find_source_file(path)) return db::line_index(snapshot, *file);
  return std::make_shared<const LineIndex>(std::string_view());
}

}  // namespace

std::vector<EditorDiagnostic> editor_diagnostics(const db::Database& snapshot,
                                                 const LineIndex& lines, std::uint32_t first_line,
                                                 std::vector<typing::Diagnostic> diagnostics,
                                                 PositionEncoding encoding) {
  std::vector<EditorDiagnostic> out;
  out.reserve(diagnostics.size());
  // Frames name few files, each many times: one index per file, memoised across publications.
  std::optional<db::PathLineIndexes> frame_lines;
  for (typing::Diagnostic& diagnostic : diagnostics) {
    const EditorRange range = shifted(lines.to_protocol(diagnostic.range, encoding), first_line);
    std::vector<std::optional<EditorRange>> frame_ranges;
    const auto* expansions =
        diagnostic.data ? std::get_if<typing::ExpansionFrames>(&*diagnostic.data) : nullptr;
    if (expansions) {
      if (!frame_lines) frame_lines.emplace(snapshot);
      for (const typing::ExpansionFrame& frame : expansions->frames()) {
        const LineIndex* frame_index =
            frame.file && frame.range ? frame_lines->of(*frame.file) : nullptr;
        frame_ranges.push_back(frame_index
                                   ? std::optional(frame_index->to_protocol(*frame.range, encoding))
                                   : std::nullopt);
      }
    }
    out.push_back({std::move(diagnostic), range, std::move(frame_ranges)});
  }
  return out;
}

Analysis::Analysis(db::Database snapshot, std::shared_ptr<const WorkspaceView> view,
                   PositionEncoding encoding)
    : db_(std::move(snapshot)), view_(std::move(view)), encoding_(encoding) {}

DocumentTarget Analysis::target(const fs::path& document, std::uint32_t line) const {
  if (auto section = segment_at_line(view_->segments, document, line))
    return {document, std::move(section->first), line - section->second};
  return {document, document, 0};
}

LineCol Analysis::scalar_position(const DocumentTarget& target, EditorPosition position) const {
  const EditorPosition relative{position.line - target.first_line, position.character};
  return registered_lines(db_, target.path)->from_protocol(relative, encoding_);
}

std::vector<EditorLocation> Analysis::placed(
    const std::vector<features::Location>& locations) const {
  db::PathLineIndexes indexes(db_);
  const LineIndex no_text{std::string_view()};
  std::vector<EditorLocation> out;
  out.reserve(locations.size());
  std::size_t n = 0;
  for (const features::Location& location : locations) {
    if (++n % 1024 == 0) inc::cancellation_point(db_);  // one file may give tens of thousands
    // Counted over the text of the path the location names, before it moves to its host file
    // (which shifts its lines by the line the path's first line lands on).
    const LineIndex* lines = indexes.of(location.path);
    const features::Location origin = features::placed_in_python_file(
        features::placed_in_host({location.path, {}}, view_->segments), view_->python_origins);
    const EditorRange range = (lines ? *lines : no_text).to_protocol(location.range, encoding_);
    out.push_back({origin.path, shifted(range, origin.range.start.line)});
  }
  return out;
}

std::optional<std::string> Analysis::hover(const fs::path& document,
                                           EditorPosition position) const {
  const DocumentTarget at = target(document, position.line);
  return features::hover(db_, at.path, scalar_position(at, position));
}

EditorCompletionList Analysis::completion(const fs::path& document,
                                          EditorPosition position) const {
  const DocumentTarget at = target(document, position.line);
  EditorCompletionList answer{features::completion(db_, at.path, scalar_position(at, position)),
                              std::nullopt};
  if (answer.list.replaced) {
    const LineIndex& lines = *registered_lines(db_, at.path);
    answer.replaced =
        shifted(lines.to_protocol(*answer.list.replaced, encoding_), at.first_line);
  }
  return answer;
}

std::vector<EditorLocation> Analysis::definition(const fs::path& document,
                                                 EditorPosition position) const {
  const DocumentTarget at = target(document, position.line);
  return placed(features::definition(db_, at.path, scalar_position(at, position)));
}

std::vector<EditorLocation> Analysis::references(const fs::path& document,
                                                 EditorPosition position) const {
  const DocumentTarget at = target(document, position.line);
  return placed(features::references(db_, at.path, scalar_position(at, position)));
}

std::optional<EditorRenameRange> Analysis::prepare_rename(const fs::path& document,
                                                          EditorPosition position) const {
  const DocumentTarget at = target(document, position.line);
  const features::RenameTarget where{document, at.path, at.first_line,
                                     scalar_position(at, position)};
  std::optional<features::PrepareRenameAnswer> answer = features::prepare_rename(db_, where);
  if (!answer) return std::nullopt;
  // Counted over the registered text, whose first line is the document's `first_line`.
  const LineIndex& lines = *registered_lines(db_, at.path);
  return EditorRenameRange{shifted(lines.to_protocol(answer->range, encoding_), at.first_line),
                           std::move(answer->placeholder)};
}

RenameAnswer Analysis::rename(const fs::path& document, EditorPosition position,
                              const std::string& new_name) const {
  const DocumentTarget at = target(document, position.line);
  const features::RenameTarget where{document, at.path, at.first_line,
                                     scalar_position(at, position)};
  const features::VirtualPaths virtuals{view_->segments, view_->python_origins};
  features::RenameOutcome outcome = features::rename(db_, where, new_name, virtuals);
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
  for (const features::FileOperation& op : edit->edit.operations) {
    const auto* moved = std::get_if<features::RenameFile>(&op);
    if (moved && !allowed(op, document, places)) {
      answer.refusal =
          "Cannot rename " + moved->old_path.string() + ": it lies outside the workspace";
      return answer;
    }
  }
  std::erase_if(edit->edit.operations,
                [&](const auto& op) { return !allowed(op, document, places); });
  answer.edit = to_editor(edit->edit, encoding_);
  answer.move = std::move(edit->move);
  return answer;
}

std::vector<EditorCodeAction> Analysis::code_actions(const fs::path& document,
                                                     const EditorRange& range) const {
  const DocumentTarget at = target(document, range.start.line);
  const features::CodeActionTarget where{document, at.path, at.first_line};
  const LineColRange scalar =
      from_editor(range, *registered_lines(db_, at.path), at.first_line, encoding_);
  std::vector<features::CodeAction> actions = features::code_actions(db_, where, scalar);
  const std::vector<fs::path> places = editable_places(*view_);
  std::erase_if(actions, [&](const features::CodeAction& action) {
    return !std::all_of(action.edit.operations.begin(), action.edit.operations.end(),
                        [&](const auto& op) { return allowed(op, document, places); });
  });
  return to_editor(std::move(actions), encoding_);
}

DocumentPublication Analysis::diagnostics(const fs::path& document, std::size_t limit) const {
  std::optional<std::vector<ModelSegment>> segments;
  if (auto found = view_->segments.find(document); found != view_->segments.end())
    segments = found->second;
  DocumentDiagnostics found = document_diagnostics(db_, document, segments, limit);
  DocumentPublication publication;
  publication.left_out = found.left_out;
  publication.stamp = std::move(found.stamp);
  for (PathDiagnostics& entry : found.paths) {
    // A section's text is whole lines of its host's text, so counting over it gives the host's
    // characters.
    const std::optional<db::SourceFile> file = db_.find_source_file(entry.path);
    std::vector<EditorDiagnostic> converted =
        editor_diagnostics(db_, *db::line_index(db_, *file), entry.first_line,
                           std::move(entry.diagnostics), encoding_);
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

std::optional<std::string> Analysis::new_name_refusal(const std::string& new_name) {
  if (features::is_valid_new_name(new_name)) return std::nullopt;
  return features::invalid_identifier_message(new_name);
}

}  // namespace quilm::analysis
