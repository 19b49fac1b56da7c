// The protocol lifecycle and bad input, through the real binary.
#include "e2e.hpp"

namespace quilm::e2e {
namespace {

// The exact text of the initialize result: the test compares it as a string, so the members and
// their order must match, not only their values.
const char* const kCapabilities =
    R"({"capabilities":{"textDocumentSync":1,"hoverProvider":true,)"
    R"("completionProvider":{"triggerCharacters":["'","(","."]},"definitionProvider":true,)"
    R"("referencesProvider":true,"codeActionProvider":true,"renameProvider":{"prepareProvider":true}}})";

// Each params shape (empty, null folders, empty folders, full) must get the same capabilities;
// closing input without shutdown must still end with status 0.
TEST(Lifecycle, InitializeAnswersExactlyTheCapabilities) {
  const Json folders =
      Json::array({Json{{"uri", file_uri(QUILM_EXAMPLES_DIR)}, {"name", "examples"}}});
  const Json cases[] = {
      Json::object(),
      Json{{"workspaceFolders", nullptr}},
      Json{{"workspaceFolders", Json::array()}},
      Json{{"processId", 1},
           {"rootUri", file_uri(QUILM_EXAMPLES_DIR)},
           {"workspaceFolders", folders}},
  };
  for (const auto& params : cases) {
    // A fresh process per case, because a second initialize on the same server is refused with
    // -32600 (see the next tests).
    Server client = start_server();
    auto response = initialize(client, params);
    ASSERT_TRUE(response) << params.dump();
    // Compared as text: the members and their order are part of the answer.
    EXPECT_EQ((*response)["result"].dump(), kCapabilities) << params.dump();
    client.close_input();
    EXPECT_EQ(client.wait_exit(), 0);
  }
}

TEST(Lifecycle, RequestsBeforeInitializeAreRefusedAndNotificationsDropped) {
  Server client = start_server();
  // Sent before initialize, so the server must drop it: no diagnostics, no error, nothing in the
  // backlog.
  client.notify(
      "textDocument/didOpen",
      Json{
          {"textDocument",
           {{"uri", "file:///x.sql"}, {"languageId", "sql"}, {"version", 1}, {"text", "select"}}}});
  auto hover =
      client.wait_response(client.request("textDocument/hover", position_params("file:///x.sql")));
  EXPECT_EQ(error_code(hover), -32002);
  EXPECT_EQ((*hover)["error"]["message"], "Server not initialized");
  // The backlog holds what the server sent besides the awaited response; if it is empty, the
  // dropped didOpen drew no answer.
  EXPECT_TRUE(client.backlog().empty()) << "a dropped notification must not be answered";
  // Refusing early messages must leave the server able to initialize.
  ASSERT_TRUE(initialize(client));
}

TEST(Lifecycle, AfterInitializeTheFrameworkAnswersForUnhandledMethods) {
  Server client = start_server();
  ASSERT_TRUE(initialize(client));
  client.notify("initialized", Json::object());
  const std::string uri = file_uri("/tmp/e2e/a.sql");
  struct Case {
    const char* method;
    Json params;
    // error_code gives 0 for a response without an error, so 0 here means a plain null result is
    // expected.
    int code;  // 0: a null result
  };
  // An unregistered method and an unknown method get -32601, a repeated initialize gets -32600,
  // and params missing what the method needs get -32602. A full hover position gets a null result.
  const Case cases[] = {
      {"textDocument/formatting",
       Json{{"textDocument", {{"uri", uri}}}, {"options", Json::object()}}, -32601},
      {"custom/unknown", Json::object(), -32601},
      {"initialize", Json::object(), -32600},
      {"textDocument/hover", Json{{"textDocument", {{"uri", uri}}}}, -32602},
      {"textDocument/rename", position_params(uri), -32602},
      {"textDocument/hover", position_params(uri), 0},
  };
  for (const auto& c : cases) {
    // An ignored notification before each request: nothing may answer it.
    client.notify("textDocument/didClose", Json{{"textDocument", {{"uri", uri}}}});
    auto response = client.wait_response(client.request(c.method, c.params));
    ASSERT_TRUE(response) << c.method;
    EXPECT_EQ(error_code(response), c.code) << c.method << " " << response->dump();
    if (c.code == 0) {
      EXPECT_EQ((*response)["result"], nullptr);
    }
  }
  // Anything left in the backlog must carry a method; a bare response there would mean a
  // notification was answered.
  for (const auto& m : client.backlog()) {
    EXPECT_TRUE(m.contains("method")) << "unexpected response: " << m.dump();
  }
}

TEST(Lifecycle, ShutdownThenExitEndsWithStatusZero) {
  Server client = start_server();
  ASSERT_TRUE(initialize(client));
  auto shutdown = client.wait_response(client.request("shutdown"));
  ASSERT_TRUE(shutdown);
  EXPECT_EQ((*shutdown)["result"], nullptr);
  // After shutdown, every further request is an invalid request (-32600), yet exit still ends the
  // process with status 0.
  EXPECT_EQ(error_code(client.wait_response(
                client.request("textDocument/hover", position_params("file:///a.sql")))),
            -32600);
  client.notify("exit");
  client.close_input();
  EXPECT_EQ(client.wait_exit(), 0);
}

TEST(Lifecycle, EndOfInputEndsTheProcessWithStatusZero) {
  {
    Server silent = start_server();
    silent.close_input();
    EXPECT_EQ(silent.wait_exit(), 0);
    // Nothing was sent, so the server must write no bytes at all: no log line, no notification.
    EXPECT_TRUE(silent.drain(100ms).empty());
    EXPECT_FALSE(silent.received_anything());
  }
  {
    Server no_shutdown = start_server();
    ASSERT_TRUE(initialize(no_shutdown));
    no_shutdown.notify("exit");
    no_shutdown.close_input();
    EXPECT_EQ(no_shutdown.wait_exit(), 0);
  }
  {
    // The input stays open, but a message after exit ends the process.
    Server after_exit = start_server();
    ASSERT_TRUE(initialize(after_exit));
    after_exit.notify("exit");
    // The server does not answer this request; the process ends although its input stays open.
    after_exit.request("textDocument/hover", position_params("file:///a.sql"));
    EXPECT_EQ(after_exit.wait_exit(), 0);
  }
  {
    Server mid_frame = start_server();
    ASSERT_TRUE(initialize(mid_frame));
    // The header declares 100 bytes but only 11 follow. A body cut short by end of input still
    // ends the process with status 0.
    mid_frame.send_raw("Content-Length: 100\r\n\r\n{\"jsonrpc\":");
    mid_frame.close_input();
    EXPECT_EQ(mid_frame.wait_exit(), 0);
  }
}

TEST(Lifecycle, BadInputIsAnsweredAndTheNextMessageServed) {
  // The length is the body's byte count, e.g. "not json" gives Content-Length: 8, so each framed
  // case is malformed only in its body.
  auto frame = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int code;  // 0: dropped without an answer
    // The id the error must carry: the request's own id when it could be read before the fault
    // (11, 9, 7, 8, 10), else null.
    Json id = nullptr;
    bool logged = false;  // dropped, and the editor's log says so
  };
  // Faults in the header or the JSON are parse errors, a well-formed non-request is an invalid
  // request, and bad params on a notification are dropped without an answer, at most logged.
  const Case cases[] = {
      {"no Content-Length", "Content-Type: x\r\n\r\n{}", -32700},
      {"non-numeric length", "Content-Length: abc\r\n\r\n", -32700},
      {"negative length", "Content-Length: -3\r\n\r\n", -32700},
      {"lines ended by LF alone", "Content-Length: 7\n\n{\"b\":2}", -32700},
      {"request nested too deep",
       frame(R"({"jsonrpc":"2.0","id":11,"method":"textDocument/hover","params":)" +
             std::string(100, '[') + std::string(100, ']') + "}"),
       -32700, 11},
      {"body not JSON", frame("not json"), -32700},
      {"body not UTF-8", frame("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"x\xff\"}"), -32700, 9},
      {"not an object", frame("[1,2]"), -32600},
      {"neither request nor response", frame(R"({"jsonrpc":"2.0","id":7})"), -32600, 7},
      {"request with scalar params",
       frame(R"({"jsonrpc":"2.0","id":8,"method":"textDocument/hover","params":1})"), -32600, 8},
      {"notification with scalar params",
       frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":5})"), 0},
      {"notification params of the wrong shape",
       frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{}})"), 0, nullptr,
       true},
      {"request params of the wrong shape",
       frame(R"({"jsonrpc":"2.0","id":10,"method":"textDocument/hover","params":{"position":3}})"),
       -32602, 10},
  };
  Server client = start_server();
  ASSERT_TRUE(initialize(client));
  for (const auto& c : cases) {
    client.send_raw(c.bytes);
    // The probe after each bad input must still be served, showing the reader found the next
    // frame.
    auto probe = client.request("textDocument/hover", position_params("file:///a.sql"));
    auto response = client.wait_response(probe);
    ASSERT_TRUE(response) << c.name << ": the next message must be served";
    EXPECT_EQ((*response)["result"], nullptr) << c.name;
    // Copied before clearing so that each case checks only the answers its own bytes produced.
    std::vector<Json> answers(client.backlog().begin(), client.backlog().end());
    client.backlog().clear();
    if (c.code == 0) {
      if (c.logged) {
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0]["method"], "window/logMessage") << c.name;
        EXPECT_TRUE(answers[0]["params"]["message"].get<std::string>().starts_with(
            "Dropped textDocument/didOpen notification: invalid params: "))
            << answers[0].dump();
      } else {
        EXPECT_TRUE(answers.empty()) << c.name;
      }
      continue;
    }
    // Exactly one error per bad input, carrying the expected code and id.
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0]["error"]["code"], c.code) << c.name;
    EXPECT_EQ(answers[0]["id"], c.id) << c.name;
  }
}

}  // namespace
}  // namespace quilm::e2e
