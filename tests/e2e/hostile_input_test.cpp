// Hostile input through the real binary: deeply nested messages are answered, a file of a million
// errors publishes a bounded list, and a large file's check holds back no request.
#include "e2e.hpp"

#include <string_view>

namespace quilm::e2e {
namespace {

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Far deeper than the process's stack survives when a value is walked recursively.
constexpr std::size_t kDeep = 200000;

TEST(HostileInput, DeeplyNestedMessagesAreParseErrorsAndServingGoesOn) {
  const std::string hover = R"({"jsonrpc":"2.0","id":900,"method":"textDocument/hover","params":)";
  struct Shape {
    const char* name;
    std::string body;
  };
  const Shape shapes[] = {
      {"params of nested arrays", hover + repeat("[", kDeep) + repeat("]", kDeep) + "}"},
      {"params of nested objects",
       hover + repeat(R"({"a":)", kDeep) + "0" + repeat("}", kDeep) + "}"},
      {"deep member followed by another",
       hover + R"({"a":)" + repeat("[", kDeep) + repeat("]", kDeep) + R"(,"b":0}})"},
      {"unclosed arrays", hover + repeat("[", kDeep)},
  };
  auto send_all_and_expect_parse_errors = [&](LspClient& client) {
    for (const auto& shape : shapes) {
      client.send_raw(lspfw::frame_message(shape.body));
      // Answered under the request's own id, read before the value too deep to read.
      auto answer = client.wait_response(Json(900), 30s);
      ASSERT_TRUE(answer) << shape.name << ": no answer";
      EXPECT_EQ(error_code(answer), -32700) << shape.name;
    }
  };

  Server client = start_server();
  send_all_and_expect_parse_errors(client);
  // Before initialize, requests are still refused as usual, and initialize works.
  auto early = client.wait_response(
      client.request("textDocument/hover", position_params("file:///a.sql")), 30s);
  EXPECT_EQ(error_code(early), -32002);
  ASSERT_TRUE(initialize(client));
  client.notify("initialized", Json::object());

  send_all_and_expect_parse_errors(client);
  auto probe = client.wait_response(
      client.request("textDocument/hover", position_params("file:///a.sql")), 30s);
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["result"], nullptr);

  ASSERT_TRUE(client.wait_response(client.request("shutdown"), 30s));
  client.notify("exit");
  client.close_input();
  EXPECT_EQ(client.wait_exit(30s), 0);
}

// A header block with two Content-Length values is dropped whole, so the message after it is
// answered; "params": null on shutdown and exit reads as no params, so such a client can end the
// server.
TEST(HostileInput, RepeatedLengthsLoseNothingAndNullParamsEndTheServer) {
  Server client = start_server();
  ASSERT_TRUE(initialize(client));
  client.notify("initialized", Json::object());
  const std::string hover =
      R"({"jsonrpc":"2.0","id":901,"method":"textDocument/hover","params":)" +
      position_params("file:///a.sql").dump() + "}";
  client.send_raw("Content-Length: 2\r\nContent-Length: 60\r\n\r\n{}" +
                  lspfw::frame_message(hover));
  auto answer = client.wait_response(Json(901), 30s);
  ASSERT_TRUE(answer) << "the message after the rejected header was lost";
  EXPECT_EQ((*answer)["result"], nullptr);

  client.send_raw(
      lspfw::frame_message(R"({"jsonrpc":"2.0","id":902,"method":"shutdown","params":null})"));
  auto shutdown = client.wait_response(Json(902), 30s);
  ASSERT_TRUE(shutdown);
  EXPECT_FALSE(shutdown->contains("error")) << shutdown->dump();
  client.send_raw(lspfw::frame_message(R"({"jsonrpc":"2.0","method":"exit","params":null})"));
  client.close_input();
  EXPECT_EQ(client.wait_exit(30s), 0);
}

// Initialises the server on no workspace folder and reads the messages of its start.
void start_serving(Server& client) {
  ASSERT_TRUE(initialize(client));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability", 30s));
  client.backlog().clear();
}

// A generated file of a million statements, one parse error each: the editor gets the first 10,000
// in order and one log line that counts the others, and the server goes on answering.
TEST(HostileInput, AMillionParseErrorsPublishTheFirstTenThousandAndALogLine) {
  Server client = start_server();
  start_serving(client);
  const std::string uri = "file:///generated/dump.sql";
  client.notify("textDocument/didOpen", did_open(uri, repeat("SELECT 1;\n", 1'000'000)));
  auto published = wait_publication(client, uri, 600s);
  ASSERT_TRUE(published);
  const Json& diagnostics = (*published)["params"]["diagnostics"];
  ASSERT_EQ(diagnostics.size(), 10'000u);
  for (std::size_t line : {std::size_t{0}, std::size_t{9'999}}) {
    EXPECT_EQ(diagnostics[line]["message"], "Unexpected character: ';'");
    EXPECT_EQ(diagnostics[line]["range"]["start"]["line"], line);
    EXPECT_EQ(diagnostics[line]["range"]["start"]["character"], 8);
  }
  auto counted = client.wait_notification("window/logMessage", 30s);
  ASSERT_TRUE(counted);
  EXPECT_EQ((*counted)["params"]["type"], 3);
  EXPECT_EQ((*counted)["params"]["message"],
            "Published the first 10000 diagnostics of " + uri + "; 990000 more left out");

  auto hover =
      client.wait_response(client.request("textDocument/hover", position_params(uri)), 30s);
  ASSERT_TRUE(hover);
  EXPECT_EQ((*hover)["result"], nullptr);
  const std::string small = "file:///generated/small.sql";
  client.notify("textDocument/didOpen", did_open(small, "SELECT 1"));
  ASSERT_TRUE(wait_publication(client, small, 30s));
}

// A change whose version is no 32-bit integer is applied all the same (the editor's text and the
// server's stay one), and the log names the odd version; a change whose text cannot be read is
// told to the editor's log, not only to standard error.
TEST(HostileInput, OddVersionsAreAppliedAndLoggedAndUnreadableChangesLogged) {
  Server client = start_server();
  start_serving(client);
  const std::string uri = "file:///generated/versions.sql";
  client.notify("textDocument/didOpen", did_open(uri, "SELECT 1"));
  ASSERT_TRUE(wait_publication(client, uri));
  struct Case {
    Json version;
    const char* logged;
  };
  const Case cases[] = {
      {2.0, "2.0"}, {"2", "\"2\""}, {nullptr, "null"}, {2147483648LL, "2147483648"},
      {-2147483649LL, "-2147483649"}, {Json::array({1}), "[1]"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // Each change alternates a clean text and one with a parse error: its publication shows it
    // was applied.
    const bool broken = n++ % 2 == 0;
    Json change = did_change(uri, broken ? "SELECT 1;;" : "SELECT 2");
    change["textDocument"]["version"] = c.version;
    client.notify("textDocument/didChange", change);
    auto published = wait_publication(client, uri);
    ASSERT_TRUE(published);
    EXPECT_EQ((*published)["params"]["diagnostics"].empty(), !broken);
    auto logged = client.wait_notification("window/logMessage", 60s);
    ASSERT_TRUE(logged);
    EXPECT_EQ((*logged)["params"]["type"], 2);
    EXPECT_EQ((*logged)["params"]["message"],
              "textDocument/didChange of " + uri + " has the version " + c.logged +
                  ", not a 32-bit integer; its text is applied all the same");
    client.backlog().clear();
  }
  Json unreadable = did_change(uri, "SELECT 3");
  unreadable["contentChanges"][0]["text"] = 3;
  client.notify("textDocument/didChange", unreadable);
  auto logged = client.wait_notification("window/logMessage", 60s);
  ASSERT_TRUE(logged);
  EXPECT_EQ((*logged)["params"]["type"], 2);
  EXPECT_TRUE((*logged)["params"]["message"].get<std::string>().starts_with(
      "Dropped textDocument/didChange notification: invalid params: "))
      << (*logged)["params"]["message"];
}

// One VALUES statement of `bytes` bytes, as a generated seed dump: clean.
std::string values_dump(std::size_t bytes) {
  std::string text = "VALUES\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "  (" + std::to_string(i) + ", 'customer " + std::to_string(i) + "', " +
            std::to_string(i % 1000) + ".5),\n";
  }
  text += "  (0, 'last', 0.5)\n";
  return text;
}

// While a large file is checked on a worker, a request is answered: it does not wait for the
// check. Not a timing assertion: the answer has only to come before that file's publication.
TEST(HostileInput, ARequestIsAnsweredWhileALargeFileIsChecked) {
  Server client = start_server();
  start_serving(client);
  const std::string large = "file:///generated/seed_dump.sql";
  client.notify("textDocument/didOpen",
                did_open(large, values_dump(kSanitized ? 10'000'000 : 50'000'000)));
  auto hover = client.wait_response(
      client.request("textDocument/hover", position_params("file:///generated/other.sql")), 300s);
  ASSERT_TRUE(hover);
  EXPECT_EQ((*hover)["result"], nullptr);
  for (const Json& seen : client.backlog()) {
    EXPECT_FALSE(seen["method"] == "textDocument/publishDiagnostics" &&
                 seen["params"]["uri"] == large)
        << "the large file was published before the request was answered";
  }
  auto published = wait_publication(client, large, 600s);
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["params"]["diagnostics"], Json::array());
}

}  // namespace
}  // namespace quilm::e2e
