#include "lsp/edit_handlers.hpp"

#include "base/line_index.hpp"
#include "db/file_lines.hpp"
#include "features/code_actions.hpp"
#include "features/rename.hpp"
#include "lspfw/client.hpp"
#include "lspfw/jsonrpc.hpp"
#include "runtime/storage_access.hpp"
#include "lsp/documents.hpp"
#include "lsp/edit_convert.hpp"
#include "lsp/evaluation.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;
using lspfw::Json;

LineColRange editor_range(const lspfw::Range& range) {
  return {{range.start.line, range.start.character}, {range.end.line, range.end.character}};
}

// The registered path a request at `line` of the document works on, and the document line its
// text starts on.
struct Target {
  fs::path path;
  std::uint32_t first_line = 0;
};

asio::awaitable<Target> target_at(ServerState& state, const fs::path& document,
                                  std::uint32_t line) {
  auto section = co_await segment_at_position(state, document, line);
  if (!section) co_return Target{document, 0};
  co_return Target{section->first, line - section->second};
}

// The line index of the text the database holds for a registered path; of the empty text when
// none.
std::shared_ptr<const LineIndex> registered_lines(const db::Database& snapshot,
                                                  const fs::path& path) {
  if (auto file = snapshot.find_source_file(path)) return db::line_index(snapshot, *file);
  return std::make_shared<const LineIndex>(std::string_view());
}

// The sections and Python models the database knows, copied one lock at a time.
asio::awaitable<features::VirtualPaths> virtual_paths(ServerState& state) {
  features::VirtualPaths virtuals;
  {
    auto segments = co_await state.file_segments->lock();
    virtuals.segments = *segments;
  }
  auto origins = co_await state.python_origins->lock();
  virtuals.python_origins = *origins;
  co_return virtuals;
}

// The request's position in the registered text it names, counted in scalar values.
features::RenameTarget rename_target(const db::Database& snapshot, const fs::path& document,
                                     const Target& target, const lspfw::Position& position,
                                     PositionEncoding encoding) {
  const LineCol relative{position.line - target.first_line, position.character};
  const LineColRange scalar =
      from_protocol({relative, relative}, *registered_lines(snapshot, target.path), 0, encoding);
  return {document, target.path, target.first_line, scalar.start};
}

// Registers the moved model's text under its new path and puts that path in the old one's place in
// the workspace. The old record stays, outside the workspace.
asio::awaitable<void> move_model_file(ServerState& state, const features::ModelFileMove& move) {
  auto database = co_await state.db->lock();
  auto known = co_await state.known_files->lock();
  std::vector<fs::path> roots;
  {
    auto project_roots = co_await state.project_roots->lock();
    roots = *project_roots;
  }
  inc::WriteAccess access = co_await runtime::write_access(*database);
  std::string text;
  fs::path root;
  if (auto old_file = database->find_source_file(move.old_path)) {
    text = *database->text(*old_file);
    root = *database->project_root(*old_file);
  }
  database->upsert_source_file(move.new_path, std::move(text), std::move(root));
  known->remove(move.old_path);
  known->add(move.new_path);
  analysis::set_workspace_from(*database, known->paths(), roots);
}

// The places whose files edits may touch: the workspace folders and the project roots.
asio::awaitable<std::vector<fs::path>> editable_places(ServerState& state) {
  std::vector<fs::path> places;
  {
    auto folders = co_await state.workspace_folders->lock();
    places = *folders;
  }
  auto roots = co_await state.project_roots->lock();
  places.insert(places.end(), roots->begin(), roots->end());
  co_return places;
}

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

[[noreturn]] void fail(int code, std::string message) {
  throw lspfw::RequestFailure(lspfw::ResponseError{code, std::move(message), std::nullopt});
}

// LSP's RequestFailed: the request was valid, but the server will not carry it out.
constexpr int kRequestFailed = -32803;

}  // namespace

asio::awaitable<Json> code_action(ServerState& state, lspfw::CodeActionParams params) {
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  const Target target = co_await target_at(state, *path, params.range.start.line);
  const PositionEncoding encoding = state.position_encoding.load();
  std::vector<fs::path> places = co_await editable_places(state);
  auto work = [document = *path, target, range = editor_range(params.range), encoding,
               places = std::move(places)](const db::Database& snapshot) {
    const features::CodeActionTarget where{document, target.path, target.first_line};
    const LineColRange scalar = from_protocol(range, *registered_lines(snapshot, target.path),
                                              target.first_line, encoding);
    std::vector<features::CodeAction> actions = features::code_actions(snapshot, where, scalar);
    std::erase_if(actions, [&](const features::CodeAction& action) {
      return !std::all_of(action.edit.operations.begin(), action.edit.operations.end(),
                          [&](const auto& op) { return allowed(op, document, places); });
    });
    return code_actions_json(actions, encoding);
  };
  std::optional<Json> answer = co_await evaluate_request(state, std::move(work));
  co_return answer ? std::move(*answer) : Json(nullptr);
}

asio::awaitable<Json> prepare_rename(ServerState& state, lspfw::TextDocumentPositionParams params) {
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  const Target target = co_await target_at(state, *path, params.position.line);
  const PositionEncoding encoding = state.position_encoding.load();
  auto work = [document = *path, target, position = params.position,
               encoding](const db::Database& snapshot) -> Json {
    const features::RenameTarget where =
        rename_target(snapshot, document, target, position, encoding);
    const std::optional<features::PrepareRenameAnswer> answer =
        features::prepare_rename(snapshot, where);
    if (!answer) return Json(nullptr);
    const LineColRange range =
        to_protocol(answer->range, *registered_lines(snapshot, target.path), 0, encoding);
    LineColRange placed = range;
    placed.start.line = analysis::shifted_line(range.start.line, target.first_line);
    placed.end.line = analysis::shifted_line(range.end.line, target.first_line);
    return Json{{"range", to_protocol_range(placed)}, {"placeholder", answer->placeholder}};
  };
  std::optional<Json> answer = co_await evaluate_request(state, std::move(work));
  co_return answer ? std::move(*answer) : Json(nullptr);
}

asio::awaitable<Json> rename(ServerState& state, lspfw::RenameParams params) {
  if (!features::is_valid_new_name(params.new_name)) {
    fail(lspfw::error_code::kInvalidParams, features::invalid_identifier_message(params.new_name));
  }
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  const Target target = co_await target_at(state, *path, params.position.line);
  const PositionEncoding encoding = state.position_encoding.load();
  features::VirtualPaths virtuals = co_await virtual_paths(state);
  std::vector<fs::path> places = co_await editable_places(state);
  struct Answer {
    Json edit;
    std::optional<features::ModelFileMove> move;
    std::optional<std::string> refusal;
  };
  auto work = [document = *path, target, position = params.position, new_name = params.new_name,
               virtuals = std::move(virtuals), encoding,
               places = std::move(places)](const db::Database& snapshot) {
    const features::RenameTarget where =
        rename_target(snapshot, document, target, position, encoding);
    features::RenameOutcome outcome = features::rename(snapshot, where, new_name, virtuals);
    Answer answer{Json(nullptr), std::nullopt, std::nullopt};
    if (auto* refusal = std::get_if<features::RenameRefusal>(&outcome)) {
      answer.refusal = std::move(refusal->message);
    } else if (auto* edit = std::get_if<features::RenameEdit>(&outcome)) {
      // A file that cannot move refuses the rename, since its readers' edits alone would break
      // them; other edits outside the workspace are left out.
      for (const features::FileOperation& op : edit->edit.operations) {
        const auto* moved = std::get_if<features::RenameFile>(&op);
        if (moved && !allowed(op, document, places)) {
          answer.refusal = "Cannot rename " + moved->old_path.string() +
                           ": it lies outside the workspace";
          return answer;
        }
      }
      std::erase_if(edit->edit.operations,
                    [&](const auto& op) { return !allowed(op, document, places); });
      if (std::optional<Json> json = workspace_edit_json(edit->edit, encoding)) {
        answer.edit = std::move(*json);
        answer.move = edit->move;
      }
    }
    return answer;
  };
  std::optional<Answer> answer = co_await evaluate_request(state, std::move(work));
  if (!answer) co_return Json(nullptr);
  if (answer->refusal) fail(kRequestFailed, std::move(*answer->refusal));
  if (answer->move) co_await move_model_file(state, *answer->move);
  co_return std::move(answer->edit);
}

}  // namespace quilm::lsp
