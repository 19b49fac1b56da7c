// Calls of quilm.functions through the real binary: a problem inside a called function's body is
// published at the call, with the frames of the expansion in `data` and a related location in the
// file that defines the function.
#include "e2e.hpp"

#include <string>

namespace quilm::e2e {
namespace {

Json range(int line, int start, int end) {
  return {{"start", {{"line", line}, {"character", start}}},
          {"end", {{"line", line}, {"character", end}}}};
}

TEST(FunctionCalls, AnErrorInsideAnExpandedBodyIsPublishedAtTheCall) {
  TempDir dir;
  dir.file("proj/quilm.yml",
           "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n");
  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability"));

  const auto open = [&](const std::string& relative, const std::string& text) {
    const std::string uri = file_uri(dir.root() / "proj" / relative);
    client.notify("textDocument/didOpen", did_open(uri, text));
    auto message = wait_publication(client, uri);
    EXPECT_TRUE(message) << relative;
    return message ? (*message)["params"]["diagnostics"] : Json();
  };
  const std::string functions_uri = file_uri(dir.root() / "proj/src/functions/tables.sql");
  EXPECT_EQ(open("src/functions/tables.sql",
                 "quilm.define pick(t: TableExpr) -> TableExpr AS\n  (SELECT bogus FROM t)\n"),
            Json::array());
  EXPECT_EQ(open("src/models/orders.sql", "SELECT CAST(1 AS INTEGER) AS id"), Json::array());

  const std::string line = "in expansion of `pick`, `t: TableExpr` was bound to ";
  const Json expected = Json::array({Json{
      {"range", range(1, 5, 25)},
      {"severity", 1},
      {"code", "unknown-identifier"},
      {"source", "quilm"},
      {"message",
       "Unknown identifier `bogus` \u2014 not a parameter or in any enclosing scope\n" + line},
      {"relatedInformation",
       Json::array({Json{{"location", {{"uri", functions_uri}, {"range", range(0, 13, 17)}}},
                         {"message", line}}})},
      {"data",
       {{"frames",
         Json::array({Json{{"boundType", ""}, {"function", "pick"}, {"param", "t: TableExpr"}}})},
        {"kind", "expansion-frames"}}},
  }});
  EXPECT_EQ(
      open("src/models/daily.sql", "SELECT *\nFROM quilm.functions.pick(quilm.models.orders) p"),
      expected);
}

}  // namespace
}  // namespace quilm::e2e
