#include "lsp/edit_handlers.hpp"

#include "lspfw/client.hpp"
#include "lspfw/jsonrpc.hpp"
#include "runtime/storage_access.hpp"
#include "lsp/documents.hpp"
#include "lsp/edit_convert.hpp"
#include "lsp/evaluation.hpp"
#include "lsp/publish.hpp"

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

// Registers the moved model's text under its new path in the old one's place in the workspace.
asio::awaitable<void> move_model_file(ServerState& state, const features::ModelFileMove& move) {
  {
    auto host = co_await state.host->lock();
    inc::WriteAccess access = co_await runtime::write_access(host->storage());
    host->apply_change(analysis::ModelFileMoved{move});
  }
  // Its readers now read another path.
  request_republication(state);
}

// The versions of the open documents as a request's edits are computed on them: read when the
// request's arrival is counted, once the edits that came before it are stored (they hold the
// host's lock, which is served in order) and before any that came after, which fail the request
// if they edit its own document; an edit of another document since is refused by the editor by
// its version, never misapplied.
struct OpenVersions {
  std::shared_ptr<DocumentVersions> versions = std::make_shared<DocumentVersions>();
  auto reader(ServerState& state) const {
    return [&state, versions = versions] { *versions = state.document_versions; };
  }
};

[[noreturn]] void fail(int code, std::string message) {
  throw lspfw::RequestFailure(lspfw::ResponseError{code, std::move(message), std::nullopt});
}

// LSP's RequestFailed: the request was valid, but the server will not carry it out.
constexpr int kRequestFailed = -32803;

}  // namespace

asio::awaitable<Json> code_action(ServerState& state, lspfw::CodeActionParams params) {
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  const OpenVersions open;
  auto work = [document = *path, range = editor_range(params.range),
               versions = open.versions](const analysis::Analysis& snapshot) {
    return code_actions_json(snapshot.code_actions(document, range), *versions);
  };
  std::optional<Json> answer =
      co_await evaluate_request(state, *path, std::move(work), open.reader(state));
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

asio::awaitable<Json> rename(ServerState& state, lspfw::RenameParams params) {
  if (!features::is_valid_new_name(params.new_name)) {
    fail(lspfw::error_code::kInvalidParams, features::invalid_identifier_message(params.new_name));
  }
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  struct Answer {
    std::optional<std::string> edit;  // serialised on the worker: it may hold thousands of edits
    std::optional<features::ModelFileMove> move;
    std::optional<std::string> refusal;
  };
  const OpenVersions open;
  auto work = [document = *path, at = editor_position(params.position), new_name = params.new_name,
               versions = open.versions](const analysis::Analysis& snapshot) {
    analysis::RenameAnswer found = snapshot.rename(document, at, new_name);
    Answer answer{std::nullopt, std::nullopt, std::move(found.refusal)};
    if (!found.edit) return answer;
    answer.edit = serialised_workspace_edit(std::move(*found.edit), *versions);
    if (answer.edit) answer.move = std::move(found.move);
    return answer;
  };
  std::optional<Answer> answer =
      co_await evaluate_request(state, *path, std::move(work), open.reader(state));
  if (!answer) co_return Json(nullptr);
  if (answer->refusal) fail(kRequestFailed, std::move(*answer->refusal));
  if (answer->move) co_await move_model_file(state, *answer->move);
  if (!answer->edit) co_return Json(nullptr);
  co_return lspfw::serialised_json(std::move(*answer->edit));
}

}  // namespace quilm::lsp
