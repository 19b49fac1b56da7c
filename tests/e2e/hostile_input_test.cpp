// Hostile messages through the real binary: each is answered, and the server keeps serving.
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
      auto answer = client.wait_response(Json(nullptr), 30s);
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

}  // namespace
}  // namespace quilm::e2e
