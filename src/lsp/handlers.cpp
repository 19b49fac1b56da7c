/*
 * Reads the editor's `initialize` parameters into an InitializeRequest, and answers with the
 * server's capabilities. `initialize` copies what the editor offers into the shared ServerState,
 * chooses the position unit and loads the workspace before it answers. `initialized` then reads
 * the watcher flag that `initialize` stored, registers the file watchers or logs why it cannot,
 * and reports the load and the Python models that failed. `register_handlers` binds every method
 * to these functions, and each binding keeps its own copy of the shared state pointer.
 */
#include "lsp/handlers.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/diagnostic_convert.hpp"
#include "lsp/document_sync.hpp"
#include "lsp/edit_handlers.hpp"
#include "lsp/python_rerun.hpp"
#include "lsp/requests.hpp"
#include "lsp/workspace_load.hpp"
#include "lspfw/uri.hpp"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilm::lsp {
namespace {

// The protocol's name for counting in scalar values. It is looked for among the encodings the
// editor offers and sent back as `positionEncoding`, so both uses share this one constant.
constexpr std::string_view kScalarValueEncoding = "utf-32";

// The member at `path` below `json`, through objects only; null when any step is missing.
const lspfw::Json* member_at(const lspfw::Json& json, std::initializer_list<std::string_view> path) {
  // An empty path gives `json` itself. With {"capabilities":{"general":5}} and the path
  // capabilities, general, positionEncodings, the walk reaches 5, which is not an object, and
  // gives null.
  const lspfw::Json* at = &json;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Entries that are not strings are skipped, and a missing `positionEncodings`, or one that is not
// an array, offers nothing.
bool offers_encoding(const lspfw::Json& json, std::string_view encoding) {
  const lspfw::Json* encodings = member_at(json, {"capabilities", "general", "positionEncodings"});
  if (encodings == nullptr || !encodings->is_array()) return false;
  for (const lspfw::Json& offered : *encodings) {
    if (offered.is_string() && offered.get_ref<const std::string&>() == encoding) return true;
  }
  return false;
}

// Starts from the default WorkspaceEditSupport, and any part the editor leaves out keeps its
// default. For resourceOperations ["create","delete"] without `documentChanges`, the result has
// create_files and document_changes set, and rename_files unset.
lspfw::WorkspaceEditSupport workspace_edit_support(const lspfw::Json& json) {
  lspfw::WorkspaceEditSupport support;
  const lspfw::Json* declared = member_at(json, {"capabilities", "workspace", "workspaceEdit"});
  if (declared == nullptr) return support;
  const lspfw::Json* document_changes = member_at(*declared, {"documentChanges"});
  // Only a JSON true counts, so "true" as a string or 1 leaves it false.
  support.document_changes = document_changes != nullptr && *document_changes == true;
  const lspfw::Json* operations = member_at(*declared, {"resourceOperations"});
  if (operations == nullptr || !operations->is_array()) return support;
  for (const lspfw::Json& operation : *operations) {
    if (!operation.is_string()) continue;
    const std::string& name = operation.get_ref<const std::string&>();
    support.create_files = support.create_files || name == "create";
    support.rename_files = support.rename_files || name == "rename";
    // A client that carries out any file operation takes the shape that holds them (Neovim 0.7
    // lists them without declaring `documentChanges`, and applies it).
    support.document_changes = support.document_changes || name == "create" ||
                               name == "rename" || name == "delete";
  }
  return support;
}

// Each glob becomes its own watcher, and all of them go under one registration with the given id
// for the watched-files notification.
lspfw::Registration file_watcher(std::string id, const std::vector<std::string>& globs) {
  lspfw::Json watchers = lspfw::Json::array();
  for (const std::string& glob : globs)
    watchers.push_back({{"globPattern", glob}, {"kind", 7}});  // create, change, delete
  lspfw::Json options = {{"watchers", std::move(watchers)}};
  return lspfw::Registration{std::move(id), "workspace/didChangeWatchedFiles", std::move(options)};
}

// The Python models' watcher, and a second one for the files a project is read from (models,
// seeds and their sidecars, source YAML files, sources and configuration files), so that what
// another tool writes, creates or deletes is taken in.
lspfw::RegistrationParams file_watchers() {
  // Both registrations go in one request, so the editor accepts or refuses them together.
  return lspfw::RegistrationParams{
      {file_watcher("python-file-watcher", {"**/models/**/*.py"}),
       file_watcher("project-file-watcher", {"**/*.sql", "**/*.csv", "**/*.yml", "**/*.yaml"})}};
}

// `exchange` leaves the slot empty, so only the first call reports a given load. The guard stays
// alive until the coroutine returns, so the lock is held across every message sent.
asio::awaitable<void> report_load(ServerState& state) {
  auto load_report = co_await state.load_report->lock();
  std::optional<LoadReport> report = std::exchange(*load_report, std::nullopt);
  if (!report) co_return;
  // A link not followed is told in the log, but is no file that failed to load.
  const std::size_t count =
      report->errors.size() + report->warnings.size() + report->file_warnings.size();
  // `count` leaves out skipped links. With no errors or warnings and two skipped links, the two
  // are logged and the return at the summary check skips the pop-up.
  if (count == 0 && report->skipped_links.empty()) co_return;
  // Sent in this order: errors, warnings, skipped links, then file warnings.
  for (std::string& text : report->errors)
    co_await state.client.log_message(lspfw::MessageType::Error, std::move(text));
  for (std::string& text : report->warnings) {
    co_await state.client.log_message(lspfw::MessageType::Warning, std::move(text));
  }
  for (std::string& text : report->skipped_links) {
    co_await state.client.log_message(lspfw::MessageType::Warning, std::move(text));
  }
  for (std::string& text : report->file_warnings) {
    co_await state.client.log_message(lspfw::MessageType::Warning, std::move(text));
  }
  if (count == 0) co_return;
  // Warnings count toward the summary too. For example, 2 errors and 1 file warning give "3
  // file(s) failed to load."
  std::string summary =
      "quilm: " + std::to_string(count) + " file(s) failed to load. Check Output for details.";
  co_await state.client.show_message(lspfw::MessageType::Warning, std::move(summary));
}

asio::awaitable<void> publish_python_diagnostics(ServerState& state) {
  analysis::PathMap<std::vector<analysis::EditorDiagnostic>> python_errors;
  {
    // The errors are copied out in a scope of their own, so the host lock is released before
    // publishing awaits the client.
    auto host = co_await state.host->lock();
    python_errors = host->python_errors();
  }
  for (const auto& [path, errors] : python_errors)
    co_await publish_python_errors(state, path, errors);
}

}  // namespace

void from_json(const lspfw::Json& json, InitializeRequest& request) {
  request.params = json.get<lspfw::InitializeParams>();
  // The root fields are read only when the editor sent no `workspaceFolders`.
  if (!request.params.workspace_folders) {
    // Editors without folders (Vim's ALE among them) name the workspace by its root alone:
    // `rootUri`, else the older `rootPath`.
    const lspfw::Json* root_uri = member_at(json, {"rootUri"});
    const lspfw::Json* root_path = member_at(json, {"rootPath"});
    std::optional<std::string> uri;
    // `rootUri` wins over `rootPath`. A value that is not a string, such as null, is passed over.
    if (root_uri != nullptr && root_uri->is_string()) {
      uri = root_uri->get<std::string>();
    } else if (root_path != nullptr && root_path->is_string()) {
      const std::string& path = root_path->get_ref<const std::string&>();
      uri = lspfw::path_to_file_uri(std::filesystem::path(path));
      if (!uri) uri = path;  // a relative path: the load reports it unusable
    }
    // A single folder with an empty name. When neither root field is a string, the folders stay
    // absent.
    if (uri) request.params.workspace_folders.emplace({lspfw::WorkspaceFolder{*uri, {}}});
  }
  request.offers_utf32 = offers_encoding(json, kScalarValueEncoding);
  const lspfw::Json* dynamic = member_at(
      json, {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"});
  // Only an exact JSON true enables the watcher registration in `initialized`.
  request.offers_watcher_registration = dynamic != nullptr && *dynamic == true;
  const lspfw::Json* formats =
      member_at(json, {"capabilities", "textDocument", "hover", "contentFormat"});
  // When `contentFormat` is missing or not an array, `hover_markdown` keeps its default of true. A
  // list of just ["plaintext"] sets it to false.
  if (formats != nullptr && formats->is_array())
    request.hover_markdown =
        std::find(formats->begin(), formats->end(), "markdown") != formats->end();
  request.edit_support = workspace_edit_support(json);
}

void to_json(lspfw::Json& json, const InitializeAnswer& answer) {
  // The capabilities are serialized first, then `positionEncoding` is added inside them.
  // `operator[]` creates any missing object on the way.
  json = answer.result;
  if (answer.position_encoding)
    json["capabilities"]["positionEncoding"] = *answer.position_encoding;
}

lspfw::InitializeResult server_capabilities() {
  lspfw::ServerCapabilities caps;
  caps.text_document_sync = 1;  // the full text on every change
  caps.hover_provider = true;
  // Completion is triggered by a quote, an opening parenthesis or a dot.
  caps.completion_provider = lspfw::CompletionOptions{{"'", "(", "."}};
  caps.definition_provider = true;
  caps.references_provider = true;
  caps.code_action_provider = true;
  caps.rename_provider = lspfw::RenameOptions{true};
  return lspfw::InitializeResult{caps};
}

asio::awaitable<InitializeAnswer> initialize(ServerState& state, InitializeRequest request) {
  // The answer starts without `positionEncoding`. That field is filled in only when the editor
  // offered utf-32; otherwise the state's encoding is left as it was.
  InitializeAnswer answer{server_capabilities(), std::nullopt};
  state.watcher_registration_offered = request.offers_watcher_registration;
  state.hover_markdown = request.hover_markdown;
  state.edit_support = request.edit_support;
  // `store` writes the position encoding into the shared state, where other code can read it while
  // this coroutine goes on.
  if (request.offers_utf32) {
    state.position_encoding.store(PositionEncoding::ScalarValue);
    answer.position_encoding = std::string(kScalarValueEncoding);
  }
  // The workspace is loaded before the answer is sent, so the reply to `initialize` comes only
  // after the load. The flags above are already set by then.
  co_await load_workspace(state, request.params.workspace_folders);
  co_return answer;
}

asio::awaitable<void> initialized(ServerState& state) {
  std::string greeting = "quilm language server initialized";
  co_await state.client.log_message(lspfw::MessageType::Info, std::move(greeting));
  // Read from the value `initialize` stored, so this handler depends on `initialize` having run
  // first.
  if (state.watcher_registration_offered) {
    lspfw::RegistrationParams registration = file_watchers();
    // Only a RequestFailure is swallowed. Any other exception from the registration leaves
    // `initialized` before the load report is sent.
    try {
      co_await state.client.register_capability(std::move(registration));
    } catch (const lspfw::RequestFailure&) {
      // Whatever the editor answers, the watcher is only a convenience: go on.
    }
  } else {
    // An editor that does not take registrations at run time treats one as a protocol error.
    std::string note =
        "quilm: the editor does not register file watchers at run time; Python model files are "
        "not watched";
    co_await state.client.log_message(lspfw::MessageType::Info, std::move(note));
  }
  // The load report goes out first, then the diagnostics of the Python models.
  co_await report_load(state);
  co_await publish_python_diagnostics(state);
}

// Answers null and does nothing else; no state is released here.
asio::awaitable<std::nullptr_t> shutdown(ServerState&) { co_return nullptr; }

void register_handlers(lspfw::Router& router, std::shared_ptr<ServerState> state) {
  using namespace lspfw;
  // Each lambda holds a copy of the shared pointer, so the state lives as long as the router keeps
  // its handlers.
  router.on_request<InitializeRequest>(
      "initialize", [state](InitializeRequest r) { return initialize(*state, std::move(r)); });
  router.on_request<NoParams>("shutdown", [state](NoParams) { return shutdown(*state); });
  router.on_notification<NoParams>("initialized",
                                   [state](NoParams) { return initialized(*state); });
  // did_open, did_change, did_close, did_change_watched_files, rename and code_action are given
  // the shared pointer itself. The other handlers get a reference to the state it owns.
  router.on_notification<DidOpenTextDocumentParams>(
      "textDocument/didOpen",
      [state](DidOpenTextDocumentParams p) { return did_open(state, std::move(p)); });
  router.on_notification<DidChangeTextDocumentParams>(
      "textDocument/didChange",
      [state](DidChangeTextDocumentParams p) { return did_change(state, std::move(p)); });
  router.on_notification<DidCloseTextDocumentParams>(
      "textDocument/didClose",
      [state](DidCloseTextDocumentParams p) { return did_close(state, std::move(p)); });
  router.on_notification<DidChangeWatchedFilesParams>(
      "workspace/didChangeWatchedFiles", [state](DidChangeWatchedFilesParams p) {
        return did_change_watched_files(state, std::move(p));
      });
  router.on_request<TextDocumentPositionParams>(
      "textDocument/hover",
      [state](TextDocumentPositionParams p) { return hover(*state, std::move(p)); });
  router.on_request<TextDocumentPositionParams>(
      "textDocument/completion",
      [state](TextDocumentPositionParams p) { return completion(*state, std::move(p)); });
  router.on_request<TextDocumentPositionParams>(
      "textDocument/definition",
      [state](TextDocumentPositionParams p) { return definition(*state, std::move(p)); });
  router.on_request<ReferenceParams>("textDocument/references", [state](ReferenceParams p) {
    return references(*state, std::move(p));
  });
  router.on_request<TextDocumentPositionParams>(
      "textDocument/prepareRename",
      [state](TextDocumentPositionParams p) { return prepare_rename(*state, std::move(p)); });
  router.on_request<RenameParams>("textDocument/rename",
                                  [state](RenameParams p) { return rename(state, std::move(p)); });
  router.on_request<CodeActionParams>("textDocument/codeAction", [state](CodeActionParams p) {
    return code_action(state, std::move(p));
  });
}

}  // namespace quilm::lsp
