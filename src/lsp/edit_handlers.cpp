#include "lsp/edit_handlers.hpp"

#include "lspfw/client.hpp"
#include "lspfw/jsonrpc.hpp"
#include "runtime/storage_access.hpp"
#include "lsp/documents.hpp"
#include "lsp/edit_convert.hpp"
#include "lsp/evaluation.hpp"
#include "lsp/model_moves.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;
using lspfw::Json;

// The versions of the open documents as the worker's snapshot holds their texts (read while it
// lives, when no write can run): an edit of an open document names the version of the very text it
// was computed on, also when a write of another document made the request run again.
DocumentVersions versions_of_snapshot(const VersionBoard& board) { return *board.read(); }

[[noreturn]] void fail(int code, std::string message) {
  throw lspfw::RequestFailure(lspfw::ResponseError{code, std::move(message), std::nullopt});
}

// LSP's RequestFailed: the request was valid, but the server will not carry it out.
constexpr int kRequestFailed = -32803;

std::string unapplied_move_message(const std::optional<analysis::ModelFileMove>& move,
                                   const std::string& new_name) {
  const std::string old_name = move ? move->old_path.stem().string() : std::string("model");
  return "Cannot rename model '" + old_name + "' to '" + new_name +
         "': the editor does not rename files (its workspaceEdit.resourceOperations lacks "
         "\"rename\"), and the model's file must move with it";
}

}  // namespace

asio::awaitable<Json> code_action(std::shared_ptr<ServerState> shared,
                                  lspfw::CodeActionParams params) {
  ServerState& state = *shared;
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  // The edits name the files that are there: a model file moved by now is taken in first, once
  // the document's edit number as the request came is read.
  const std::uint64_t arrival = co_await arrival_with_moves_settled(shared, *path);
  auto work = [document = *path, range = editor_range(params.range), board = state.version_board,
               support = state.edit_support](const analysis::Analysis& snapshot) {
    return code_actions_json(snapshot.code_actions(document, range), versions_of_snapshot(*board),
                             support);
  };
  std::optional<Json> answer = co_await evaluate_request(state, *path, std::move(work), arrival);
  co_return answer ? std::move(*answer) : Json(nullptr);
}

asio::awaitable<Json> prepare_rename(ServerState& state, lspfw::TextDocumentPositionParams params) {
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  auto work = [document = *path,
               at = editor_position(params.position)](const analysis::Analysis& snapshot) -> Json {
    const std::optional<analysis::EditorRenameRange> answer = snapshot.prepare_rename(document, at);
    if (!answer) return Json(nullptr);
    return Json{{"range", Json(to_protocol_range(answer->range))},
                {"placeholder", answer->placeholder}};
  };
  std::optional<Json> answer = co_await evaluate_request(state, *path, std::move(work));
  co_return answer ? std::move(*answer) : Json(nullptr);
}

asio::awaitable<Json> rename(std::shared_ptr<ServerState> shared, lspfw::RenameParams params) {
  ServerState& state = *shared;
  if (std::optional<std::string> refusal = analysis::Analysis::new_name_refusal(params.new_name))
    fail(lspfw::error_code::kInvalidParams, std::move(*refusal));
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  const std::uint64_t arrival = co_await arrival_with_moves_settled(shared, *path);
  struct Answer {
    std::optional<std::string> edit;  // serialised on the worker: it may hold thousands of edits
    std::optional<ExpectedMove> move;
    std::optional<std::string> refusal;
  };
  auto work = [document = *path, at = editor_position(params.position), new_name = params.new_name,
               board = state.version_board,
               support = state.edit_support](const analysis::Analysis& snapshot) {
    analysis::RenameAnswer found = snapshot.rename(document, at, new_name);
    Answer answer{std::nullopt, std::nullopt, std::move(found.refusal)};
    if (!found.edit) return answer;
    if (!applies_file_operations(*found.edit, support)) {
      // The readers edited without the file moved would name a model no file holds.
      answer.refusal = unapplied_move_message(found.move, new_name);
      return answer;
    }
    if (found.move) {
      std::vector<fs::path> edited;
      for (const analysis::EditorFileOperation& operation : found.edit->operations) {
        if (const auto* group = std::get_if<analysis::EditorFileEdits>(&operation))
          edited.push_back(group->path);
      }
      answer.move = ExpectedMove{found.move->old_path, found.move->new_path, std::move(edited), {}};
    }
    answer.edit = serialised_workspace_edit(std::move(*found.edit), versions_of_snapshot(*board),
                                            support);
    if (!answer.edit) answer.move.reset();
    return answer;
  };
  std::optional<Answer> answer =
      co_await evaluate_request(state, *path, std::move(work), arrival);
  if (!answer) co_return Json(nullptr);
  if (answer->refusal) fail(kRequestFailed, std::move(*answer->refusal));
  if (!answer->edit) co_return Json(nullptr);
  // The server's view follows once the editor has made the move (model_moves.hpp), not before:
  // the editor may decline it, and this answer may never reach it.
  if (answer->move) expect_model_move(state, std::move(*answer->move));
  co_return lspfw::serialised_json(std::move(*answer->edit));
}

}  // namespace quilm::lsp
