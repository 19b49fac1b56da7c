// Helpers shared by the end-to-end tests: start the real server binary and talk to it as an editor.
#pragma once

#include "base/tests/sanitizers.hpp"
#include "base/tests/temp_tree.hpp"
#include "lspclient/lsp_client.hpp"
#include "lspfw/uri.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm::e2e {

using lspclient::Json;
using lspclient::LspClient;
using namespace std::chrono_literals;

// Whether the server under test is sanitized (tests scale their largest inputs down): this binary
// is, or QUILM_LSP_SANITIZED says the server it drives is.
inline const bool kSanitized =
    test_support::kSanitized || std::getenv("QUILM_LSP_SANITIZED") != nullptr;

// The server process of one test. When the test ends, the editor goes away (both pipes close) and
// the test fails unless the process then ends by itself with status 0: a crash, a sanitizer report
// or a leak found at exit fails the test even when everything it checked passed. A test that waits
// for the exit itself checks the status it gets.
class Server : public LspClient {
 public:
  explicit Server(LspClient client) : LspClient(std::move(client)) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    if (!process_running()) return;
    const auto deadline = kSanitized ? 300s : 60s;
    const std::optional<int> status = close_and_wait(deadline);
    if (!status) {
      ADD_FAILURE() << "the server did not end within " << deadline.count()
                    << " s of its input closing";
    } else if (*status == -1) {
      ADD_FAILURE() << "the server was ended by a signal";
    } else if (*status != 0) {
      ADD_FAILURE() << "the server ended with exit status " << *status;
    }
  }
};

inline Server start_process(const std::string& binary, const std::vector<std::string>& args = {}) {
  return Server(LspClient::spawn(binary, args));
}
// The server this tree built, or the one QUILM_LSP_BINARY names: the g++ sanitizer flavour runs
// this same suite against its sanitized server that way, without compiling the suite again.
inline std::string server_binary() {
  const char* binary = std::getenv("QUILM_LSP_BINARY");
  return binary != nullptr ? binary : QUILM_LSP_BINARY;
}
inline Server start_server() { return start_process(server_binary()); }

inline std::string file_uri(const std::filesystem::path& path) {
  return *lspfw::path_to_file_uri(std::filesystem::absolute(path));
}

// The error code of a response; 0 when it is a success or absent.
inline int error_code(const std::optional<Json>& response) {
  if (!response || !response->contains("error")) return 0;
  return (*response)["error"]["code"].get<int>();
}

// Sends initialize and returns its answer. Like the editors in use, the client takes a file
// watcher registered at run time unless `params` says otherwise.
inline std::optional<Json> initialize(LspClient& client, Json params = Json::object()) {
  if (params.is_object() && (!params.contains("capabilities") || params["capabilities"].is_object())) {
    Json& watched = params["capabilities"]["workspace"]["didChangeWatchedFiles"];
    if (watched.is_null() || (watched.is_object() && !watched.contains("dynamicRegistration")))
      watched["dynamicRegistration"] = true;
  }
  return client.wait_response(client.request("initialize", params), 30s);
}

inline Json position_params(const std::string& uri, int line = 0, int character = 0) {
  return Json{{"textDocument", {{"uri", uri}}},
              {"position", {{"line", line}, {"character", character}}}};
}

// A file's bytes as the disk holds them now (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A scratch directory for one test's workspace, removed afterwards.
using TempDir = test_support::TempTree;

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
                                            std::chrono::milliseconds timeout = 60s) {
  return client.wait_notification("textDocument/publishDiagnostics", timeout,
                                  [&](const Json& m) { return m["params"]["uri"] == uri; });
}

// One published diagnostic, compactly: "severity code line:start-line:end message", followed by
// " [in f < g]" with the functions of its expansion frames, innermost first, when it has them.
inline std::vector<std::string> compact(const Json& diagnostics) {
  std::vector<std::string> out;
  for (const Json& d : diagnostics) {
    const Json& r = d["range"];
    std::string line =
        std::to_string(d["severity"].get<int>()) + " " + d.value("code", std::string("-")) + " " +
        std::to_string(r["start"]["line"].get<int>()) + ":" +
        std::to_string(r["start"]["character"].get<int>()) + "-" +
        std::to_string(r["end"]["line"].get<int>()) + ":" +
        std::to_string(r["end"]["character"].get<int>()) + " " + d["message"].get<std::string>();
    if (d.contains("data") && d["data"].value("kind", "") == "expansion-frames") {
      std::string frames;
      for (const Json& frame : d["data"]["frames"])
        frames += (frames.empty() ? "" : " < ") + frame["function"].get<std::string>();
      line += " [in " + frames + "]";
    }
    out.push_back(std::move(line));
    EXPECT_EQ(d["source"], "quilm");
  }
  return out;
}

// A project written below proj/ of a scratch directory (its models and the rest below proj/src)
// and the server that loaded it, for one editor that opens its files and asks about them. A suite
// derives its own project, writes the files in its constructor, then calls start().
class ProjectSession {
 public:
  TempDir dir;
  Server client = start_server();

  std::string uri(const std::string& relative) {
    return file_uri(dir.root() / "proj/src" / relative);
  }

  // The diagnostics published for the file once the editor opens it, compactly.
  std::vector<std::string> open(const std::string& relative, const std::string& text) {
    client.notify("textDocument/didOpen", did_open(uri(relative), text));
    const std::optional<Json> message = wait_publication(client, uri(relative));
    EXPECT_TRUE(message) << relative;
    return message ? compact((*message)["params"]["diagnostics"]) : std::vector<std::string>();
  }

  Json ask(const std::string& method, const std::string& relative, int line, int character) {
    const std::optional<Json> response = client.wait_response(
        client.request(method, position_params(uri(relative), line, character)), 30s);
    EXPECT_TRUE(response) << method;
    return response ? (*response)["result"] : Json();
  }

  std::vector<std::string> completion_labels(const std::string& relative, int line, int character) {
    const Json items = ask("textDocument/completion", relative, line, character);
    const Json& list = items.is_object() ? items["items"] : items;
    std::vector<std::string> labels;
    if (list.is_array())
      for (const Json& item : list) labels.push_back(item["label"]);
    return labels;
  }

 protected:
  // The workspace folder is the scratch directory; the server has loaded the project on return.
  void start() {
    EXPECT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
    client.notify("initialized", Json::object());
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
  }
};

// Counts the times any process opens the watched files (a look through a handle that opens nothing,
// `O_PATH`, is no open): how a test sees that the server never opened a file.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<std::filesystem::path>& files)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    for (const std::filesystem::path& file : files)
      EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN), 0) << file;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // The opens seen since the last call.
  std::size_t opens() {
    std::size_t count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (const char* at = buffer; at < buffer + n;
           at += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(at)->len)
        ++count;
    }
    return count;
  }

 private:
  int fd_;
};

}  // namespace quilm::e2e
