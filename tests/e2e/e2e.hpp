// Helpers shared by the end-to-end tests: start the real server binary and talk to it as an editor.
#pragma once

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
    return Json{{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

}  // namespace quilm::e2e
