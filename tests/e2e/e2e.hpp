// Helpers shared by the end-to-end tests: start the real server binary and talk to it as an editor.
#pragma once

#include "core/tests/temp_tree.hpp"
#include "lspclient/lsp_client.hpp"
#include "lspfw/uri.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quilm::e2e {

using lspclient::Json;
using lspclient::LspClient;
using namespace std::chrono_literals;

inline LspClient start_server() { return LspClient::spawn(QUILM_LSP_BINARY); }

inline std::string file_uri(const std::filesystem::path& path) {
  return *lspfw::path_to_file_uri(std::filesystem::absolute(path));
}

// The error code of a response; 0 when it is a success or absent.
inline int error_code(const std::optional<Json>& response) {
  if (!response || !response->contains("error")) return 0;
  return (*response)["error"]["code"].get<int>();
}

// Sends initialize and returns its answer.
inline std::optional<Json> initialize(LspClient& client, const Json& params = Json::object()) {
  return client.wait_response(client.request("initialize", params), 30s);
}

inline Json position_params(const std::string& uri, int line = 0, int character = 0) {
  return Json{{"textDocument", {{"uri", uri}}},
              {"position", {{"line", line}, {"character", character}}}};
}

// A scratch directory for one test's workspace, removed afterwards.
using TempDir = core::testing::TempTree;

inline Json workspace_folder(const std::filesystem::path& path) {
  return Json{{"uri", file_uri(path)}, {"name", path.filename().string()}};
}

// Initialize with these workspace folders, offering these position encodings when given.
inline std::optional<Json> initialize_folders(
    LspClient& client, const Json& folders,
    const std::optional<Json>& position_encodings = std::nullopt) {
  Json params = {{"workspaceFolders", folders}, {"capabilities", Json::object()}};
  if (position_encodings)
    params["capabilities"]["general"] = Json{{"positionEncodings", *position_encodings}};
  return initialize(client, params);
}

inline Json did_open(const std::string& uri, const std::string& text) {
  return Json{
      {"textDocument", {{"uri", uri}, {"languageId", "sql"}, {"version", 1}, {"text", text}}}};
}

inline Json did_change(const std::string& uri, const std::string& text, int version = 2) {
  return Json{{"textDocument", {{"uri", uri}, {"version", version}}},
              {"contentChanges", Json::array({Json{{"text", text}}})}};
}

// The next publication for `uri`.
inline std::optional<Json> wait_publication(LspClient& client, const std::string& uri,
                                            std::chrono::milliseconds timeout = 10s) {
  return client.wait_notification("textDocument/publishDiagnostics", timeout,
                                  [&](const Json& m) { return m["params"]["uri"] == uri; });
}

}  // namespace quilm::e2e
