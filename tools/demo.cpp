// quilm-lsp-demo <server binary> <workspace dir>: plays an editor against the server. It starts the
// server, initializes it with the workspace folder, opens every SQL file of the workspace, waits
// briefly for what the server sends, asks hover and go-to-definition on a model reference, shuts it
// down, and prints what an editor would see.
#include "lspclient/lsp_client.hpp"
#include "lspfw/uri.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using quilm::lspclient::Json;
using quilm::lspclient::LspClient;
using namespace std::chrono_literals;

namespace {

// Maps an LSP message type to a label: 1 to 3 are error, warning and info, and any other value
// prints as log, as does a message with no type, since its caller defaults the type to 4.
const char* message_type_name(int type) {
  switch (type) {
    case 1:
      return "error";
    case 2:
      return "warning";
    case 3:
      return "info";
    default:
      return "log";
  }
}

// Maps an LSP diagnostic severity to its name; values other than 1, 2 and 3 print as hint, while a
// diagnostic with no severity is read as 1 by its caller and so prints as error.
const char* severity_name(int severity) {
  switch (severity) {
    case 1:
      return "error";
    case 2:
      return "warning";
    case 3:
      return "information";
    default:
      return "hint";
  }
}

// Shows a file URI as a path relative to the workspace root; a URI that does not convert to a path
// is shown as it came, and a path with no relative form keeps its full form.
std::string display_uri(const std::string& uri, const fs::path& root) {
  auto path = quilm::lspfw::file_uri_to_path(uri);
  if (!path) return uri;
  auto rel = path->lexically_relative(root);
  return rel.empty() ? path->string() : rel.string();
}

// The texts of the opened documents by URI, to quote the line a diagnostic points at.
std::map<std::string, std::string> opened_texts;

void print_quoted_line(const std::string& uri, int line, int character) {
  auto text = opened_texts.find(uri);
  if (text == opened_texts.end()) return;
  std::istringstream lines(text->second);
  std::string current;
  for (int i = 0; i <= line; ++i) {
    if (!std::getline(lines, current)) {
      std::cout << "      | (end of file)\n";
      return;
    }
  }
  std::cout << "      | " << current << "\n      | "
            << std::string(static_cast<std::size_t>(character), ' ') << "^\n";
}

void print_message(const Json& m, const fs::path& root) {
  std::string method = m.value("method", "");
  const Json params = m.value("params", Json::object());
  if (method == "window/logMessage" || method == "window/showMessage") {
    std::cout << (method == "window/logMessage" ? "  log " : "  popup ") << "["
              << message_type_name(params.value("type", 4)) << "] " << params.value("message", "")
              << "\n";
  } else if (method == "textDocument/publishDiagnostics") {
    const Json diagnostics = params.value("diagnostics", Json::array());
    std::cout << "  diagnostics for " << display_uri(params.value("uri", ""), root) << ": "
              << diagnostics.size() << "\n";
    for (const auto& d : diagnostics) {
      const Json& start = d["range"]["start"];
      std::cout << "    " << start.value("line", 0) + 1 << ":" << start.value("character", 0) + 1
                << " " << severity_name(d.value("severity", 1));
      if (d.contains("code")) std::cout << " [" << d["code"].get<std::string>() << "]";
      std::cout << " " << d.value("message", "") << "\n";
      print_quoted_line(params.value("uri", ""), start.value("line", 0),
                        start.value("character", 0));
    }
  } else if (m.contains("method") && m.contains("id")) {
    // Having both a method and an id makes the message a request from the server, which expects an
    // answer, unlike a notification; responses and all other messages fall to the raw dump below.
    std::cout << "  server asks " << method << ": " << params.dump() << " (answered null)\n";
  } else {
    std::cout << "  " << m.dump() << "\n";
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The zero-based line and character (ASCII text) of the first `needle` in `text`.
std::optional<Json> position_of(const std::string& text, const std::string& needle) {
  // Positions count bytes. Example: for text "ab\ncd x" and needle "x", at is 6 and the last
  // newline before it is at 2, so character is 6 - 2 - 1 = 3 and line is 1, the one newline before
  // it.
  const std::size_t at = text.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t line_start = text.rfind('\n', at);
  const std::size_t character = line_start == std::string::npos ? at : at - line_start - 1;
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  return Json{{"line", line}, {"character", character}};
}

// Hover and go-to-definition at the first model reference of the first opened file that has one,
// as a user pointing at it would ask.
void ask_about_a_model_reference(LspClient& client, const fs::path& root) {
  const std::string needle = "quilm.models.staging.stg_customers";
  // Documents are searched in the map's URI order and only the first match is asked about; with no
  // match anywhere nothing is requested.
  for (const auto& [uri, text] : opened_texts) {
    auto position = position_of(text, needle);
    if (!position) continue;
    (*position)["character"] =
        (*position)["character"].get<int>() + static_cast<int>(needle.size()) - 1;
    // The character now sits on the needle's last character: a match at character 10 becomes 10 +
    // 34 - 1 = 43, inside the model name, and the printed position is one more.
    const Json params{{"textDocument", {{"uri", uri}}}, {"position", *position}};
    std::cout << "== ask about the model reference at " << display_uri(uri, root) << ":"
              << (*position)["line"].get<int>() + 1 << ":"
              << (*position)["character"].get<int>() + 1 << "\n";
    // Each request waits up to 30 seconds; no answer prints as such instead of stopping the demo,
    // and a result that is not an object, such as null, is printed raw.
    auto hover = client.wait_response(client.request("textDocument/hover", params), 30s);
    if (hover && (*hover)["result"].is_object()) {
      std::cout << "  hover:\n";
      // The hover contents are read as an object holding a `value` string, which is split into
      // indented lines.
      std::istringstream lines((*hover)["result"]["contents"].value("value", ""));
      for (std::string line; std::getline(lines, line);) std::cout << "    " << line << "\n";
    } else {
      std::cout << "  hover: " << (hover ? (*hover)["result"].dump() : std::string("no answer"))
                << "\n";
    }
    auto definition = client.wait_response(client.request("textDocument/definition", params), 30s);
    if (definition && (*definition)["result"].is_object()) {
      const Json& target = (*definition)["result"];
      std::cout << "  definition: " << display_uri(target.value("uri", ""), root) << ":"
                << target["range"]["start"].value("line", 0) + 1 << "\n";
    } else {
      std::cout << "  definition: "
                << (definition ? (*definition)["result"].dump() : std::string("no answer")) << "\n";
    }
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quilm-lsp-demo <server binary> <workspace dir>\n";
    return 2;
  }
  std::error_code ec;
  fs::path root = fs::canonical(argv[2], ec);
  if (ec) {
    std::cerr << "workspace not found: " << argv[2] << "\n";
    return 2;
  }
  std::string root_uri = *quilm::lspfw::path_to_file_uri(root);
  LspClient client = LspClient::spawn(argv[1]);

  std::cout << "== initialize (workspace " << root.string() << ")\n";
  Json init = {{"processId", nullptr},
               {"rootUri", root_uri},
               {"capabilities",
                {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}}},
               {"workspaceFolders",
                Json::array({Json{{"uri", root_uri}, {"name", root.filename().string()}}})}};
  // Nothing else is sent before the initialize answer; the initialized notification follows it,
  // and only then are documents opened, the order LSP requires.
  auto init_response = client.wait_response(client.request("initialize", init), 30s);
  if (!init_response) {
    std::cerr << "the server did not answer initialize\n";
    return 1;
  }
  std::cout << "  server capabilities:\n" << (*init_response)["result"].dump(2) << "\n";

  std::cout << "== initialized\n";
  client.notify("initialized", Json::object());

  std::vector<fs::path> sql_files;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".sql") sql_files.push_back(it->path());
  }
  // Sorting fixes the order of didOpen notifications, so repeated runs on the same workspace send
  // the same sequence.
  std::sort(sql_files.begin(), sql_files.end());
  std::cout << "== open " << sql_files.size() << " SQL file(s)\n";
  for (const auto& file : sql_files) {
    std::cout << "  " << file.lexically_relative(root).string() << "\n";
    const std::string uri = *quilm::lspfw::path_to_file_uri(file);
    opened_texts[uri] = read_file(file);
    client.notify(
        "textDocument/didOpen",
        Json{{"textDocument",
              {{"uri", uri}, {"languageId", "sql"}, {"version", 1}, {"text", opened_texts[uri]}}}});
  }

  std::cout << "== what the editor sees\n";
  std::size_t shown = 0;
  // The backlog is printed and then cleared, so the print after shutdown shows only what reaches
  // it later; drain is then given 1.5 seconds more.
  for (const auto& m : client.backlog()) {
    print_message(m, root);
    ++shown;
  }
  client.backlog().clear();
  // The server answers nothing to notifications: give it a moment to publish.
  for (const auto& m : client.drain(1500ms)) {
    print_message(m, root);
    ++shown;
  }
  if (shown == 0) std::cout << "  (nothing)\n";

  ask_about_a_model_reference(client, root);

  // exit is a notification sent only after the shutdown answer, as LSP orders; the server then
  // gets up to 10 seconds to end.
  auto response = client.wait_response(client.request("shutdown"), 30s);
  for (const auto& m : client.backlog()) print_message(m, root);

  std::cout << "== shutdown\n  result: " << (response ? (*response)["result"].dump() : "no answer")
            << "\n";
  client.notify("exit");
  client.close_input();
  auto status = client.wait_exit(10s);
  std::cout << "== exit\n  server exit status: "
            << (status ? std::to_string(*status) : "still running") << "\n";
  // The optional status equals 0 only when the server exited with 0; a server still running, or
  // any other status, gives 1.
  return status == 0 ? 0 : 1;
}
