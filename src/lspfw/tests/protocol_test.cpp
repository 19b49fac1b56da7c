/*
 * Most tests here build a table of cases and run one loop over it, comparing the library's output
 * with an expected value or an expected DecodeError, so a new case only needs a row. The cases
 * cover turning file URIs into normalised paths and back, writing capabilities, locations and
 * workspace edits as exact JSON text, strict decoding of incoming params, and the standard method
 * table. The serialising helpers are compared byte for byte with dump_json of an equivalent Json
 * value, so any change to member order or escaping shows up.
 */
#include "lspfw/methods.hpp"
#include "lspfw/jsonrpc.hpp"
#include "lspfw/protocol.hpp"
#include "lspfw/uri.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace quilm::lspfw {
namespace {

// Percent escapes are decoded before dot segments collapse, so an encoded "%2F.." still climbs a
// level, while ".." never climbs above the root. Doubled and trailing slashes collapse. The scheme
// matches in any case. An empty host or "localhost" is accepted; any other host, another scheme, a
// relative form, a decoded NUL, a query or a raw space is refused.
TEST(Uri, FileUrisToPaths) {
  struct Case {
    const char* uri;
    // nullopt means the URI must be refused.
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/a.sql", "/home/u/a.sql"},
      {"file:///home/u/my%20dir/a%23b%3A.sql", "/home/u/my dir/a#b:.sql"},
      {"file:///caf%C3%A9/x", "/caf\xC3\xA9/x"},
      {"FILE:///x", "/x"},
      {"file://localhost/x", "/x"},
      {"file:/x/y", "/x/y"},
      {"file:///", "/"},
      {"file:///W/models/../../../../etc/x.sql", "/etc/x.sql"},
      {"file:///W/models/%2e%2e/%2E%2E/etc/x.sql", "/etc/x.sql"},
      {"file:///W/a%2F..%2F..%2Fb.sql", "/b.sql"},
      {"file:///W/./a/./b.sql", "/W/a/b.sql"},
      {"file:///W/a/..", "/W"},
      {"file:///..", "/"},
      {"file:///W/.../.x/..y", "/W/.../.x/..y"},
      {"file:///W//a/", "/W/a"},
      {"file://server/x", std::nullopt},
      {"untitled:Untitled-1", std::nullopt},
      {"https://example.com/a.sql", std::nullopt},
      {"file:relative/a.sql", std::nullopt},
      {"relative/a.sql", std::nullopt},
      {"/abs/without/scheme", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a?q=1", std::nullopt},
      {"file:///a b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = file_uri_to_path(c.uri);
    // Both sides are compared as optional strings, so an accepted and a refused result compare
    // directly; the URI names the failing case.
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path) << c.uri;
  }
}

// Space, '#' and each non-ASCII byte are percent-escaped, so é (bytes C3 A9) becomes %C3%A9.
// Relative and empty paths give no URI.
TEST(Uri, PathsToFileUrisRoundTrip) {
  EXPECT_EQ(path_to_file_uri("/home/u/my dir/caf\xC3\xA9#1.sql"),
            "file:///home/u/my%20dir/caf%C3%A9%231.sql");
  EXPECT_EQ(path_to_file_uri("relative/a.sql"), std::nullopt);
  EXPECT_EQ(path_to_file_uri(""), std::nullopt);
  // Each path, including '%' and reserved characters, must decode back to itself after encoding.
  for (const char* p : {"/a/b.sql", "/x y/%/:;@&=+$,/é", "/"}) {
    auto uri = path_to_file_uri(p);
    ASSERT_TRUE(uri) << p;
    EXPECT_EQ(file_uri_to_path(*uri), std::filesystem::path(p)) << *uri;
  }
}

// Members are set out of declaration order here and still come out in declaration order; unset
// members are left out, not written as null.
TEST(Protocol, CapabilitiesKeepDeclarationOrderAndOmitAbsentMembers) {
  ServerCapabilities caps;
  caps.rename_provider = RenameOptions{true};
  caps.text_document_sync = 1;
  caps.hover_provider = true;
  EXPECT_EQ(
      Json(caps).dump(),
      R"({"textDocumentSync":1,"hoverProvider":true,"renameProvider":{"prepareProvider":true}})");
}

TEST(Protocol, SerialisedLocationsAreTheBytesOfTheLocationArray) {
  const Range a{{0, 6}, {0, 10}};
  // 4294967295 is the largest unsigned 32-bit value, so positions must be written as unsigned
  // numbers, with no sign and no wrap.
  const Range b{{4294967295u, 0}, {7, 4294967295u}};
  // A quote, a backslash, a non-ASCII character and a control byte force every kind of escape into
  // the URI text.
  const std::string odd = "file:///p/a\"b\\c\u00e9\x01.sql";
  struct Case {
    std::vector<FileRanges> runs;
    std::vector<Location> locations;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"file:///p/m.sql", {}}}, {}},
      {{{"file:///p/m.sql", {a, b}}}, {{"file:///p/m.sql", a}, {"file:///p/m.sql", b}}},
      // Runs keep their order, also when a file comes back.
      {{{"file:///p/m.sql", {a}}, {odd, {b}}, {"file:///p/m.sql", {b}}},
       {{"file:///p/m.sql", a}, {odd, b}, {"file:///p/m.sql", b}}},
  };
  for (const Case& c : cases) {
    // The serialised text must equal the Json dump, and read back through serialised_json it must
    // dump to the same bytes again.
    EXPECT_EQ(serialised_locations(c.runs), dump_json(Json(c.locations)));
    EXPECT_EQ(dump_json(serialised_json(serialised_locations(c.runs))),
              dump_json(Json(c.locations)));
  }
}

// Written as text, each shape reads back as the value it stands for: escapes (a new text written
// once and reused while the next edit repeats it), null versions, file operations in order.
TEST(Protocol, SerialisedWorkspaceEditsReadBackAsTheirShape) {
  const Range a{{0, 6}, {0, 10}};
  const Json range =
      Json{{"start", {{"line", 0}, {"character", 6}}}, {"end", {{"line", 0}, {"character", 10}}}};
  const std::string odd = "x\"\\\n\u00e9\x01";
  // The text goes from "n" to odd and back, so reuse is checked both after a repeat and after a
  // change.
  const std::vector<TextEdit> edits = {{a, "n"}, {a, "n"}, {a, odd}, {a, "n"}};
  Json items = Json::array();
  for (const char* text : {"n", "n", odd.c_str(), "n"})
    items.push_back(Json{{"range", range}, {"newText", text}});
  struct Case {
    WorkspaceEdit edit;
    Json value;
  };
  // An empty edit still writes an empty "changes" object. A file with no edits keeps an empty
  // array. Files stay in the given order (b before a), not sorted, and a missing version is
  // written as null.
  const Case cases[] = {
      {WorkspaceEdit{}, Json{{"changes", Json::object()}}},
      {WorkspaceEdit{{{"file:///p/b.sql", edits}, {"file:///p/a.sql", {}}}, std::nullopt},
       Json{{"changes", {{"file:///p/b.sql", items}, {"file:///p/a.sql", Json::array()}}}}},
      {WorkspaceEdit{
           {},
           std::vector<DocumentChange>{CreateFile{"file:///p/n.sql"},
                                       TextDocumentEdit{{"file:///p/n.sql", std::nullopt}, edits},
                                       TextDocumentEdit{{"file:///p/o.sql", 7}, {}},
                                       RenameFile{"file:///p/a.sql", "file:///p/" + odd}}},
       Json{{"documentChanges",
             {{{"kind", "create"}, {"uri", "file:///p/n.sql"}},
              {{"textDocument", {{"uri", "file:///p/n.sql"}, {"version", nullptr}}},
               {"edits", items}},
              {{"textDocument", {{"uri", "file:///p/o.sql"}, {"version", 7}}},
               {"edits", Json::array()}},
              {{"kind", "rename"},
               {"oldUri", "file:///p/a.sql"},
               {"newUri", "file:///p/" + odd}}}}}},
  };
  for (const Case& c : cases) {
    std::string text;
    append_serialised(text, c.edit);
    EXPECT_EQ(text, dump_json(c.value));
  }
}

// A null or missing workspaceFolders both decode to an empty optional, while a wrong type or a
// folder without a uri throws.
TEST(Protocol, DecodesWhatTheServerReadsAndRejectsWrongShapes) {
  auto init = Json::parse(R"({"processId":1,"workspaceFolders":[{"uri":"file:///w","name":"w"}]})")
                  .get<InitializeParams>();
  ASSERT_TRUE(init.workspace_folders);
  EXPECT_EQ(init.workspace_folders->at(0).uri, "file:///w");
  EXPECT_FALSE(
      Json::parse(R"({"workspaceFolders":null})").get<InitializeParams>().workspace_folders);
  EXPECT_FALSE(Json::object().get<InitializeParams>().workspace_folders);

  auto diag =
      Json::parse(R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}},
                               "code":12,"message":"m","data":{"kind":"x"}})")
          .get<Diagnostic>();
  // A numeric code is kept as its decimal text.
  EXPECT_EQ(diag.code, "12");
  EXPECT_EQ((*diag.data)["kind"], "x");

  const char* bad[] = {
      R"({"workspaceFolders":"file:///w"})",
      R"({"workspaceFolders":[{"name":"w"}]})",
  };
  for (const char* text : bad)
    EXPECT_THROW(Json::parse(text).get<InitializeParams>(), DecodeError) << text;
  EXPECT_THROW(Json::parse(R"({"textDocument":{"uri":"u"},"position":{"line":-1,"character":0}})")
                   .get<TextDocumentPositionParams>(),
               DecodeError);
  EXPECT_THROW(
      Json::parse(R"({"textDocument":{"uri":"u","text":3}})").get<DidOpenTextDocumentParams>(),
      DecodeError);
}

// A position's numbers are read as the values they are: `-0` is zero, however a reader types it.
TEST(Protocol, PositionsReadWhatTheNumbersMean) {
  struct Case {
    const char* position;
    std::optional<Position> read;
  };
  // The largest unsigned 32-bit value fits and one more is refused; 0.0 is refused even though its
  // value is whole, and -0 is read as zero.
  const Case cases[] = {
      {R"({"line":-0,"character":-0})", Position{0, 0}},
      {R"({"line":0,"character":4294967295})", Position{0, 4294967295u}},
      {R"({"line":-1,"character":0})", std::nullopt},
      {R"({"line":0,"character":4294967296})", std::nullopt},
      {R"({"line":0.0,"character":0})", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"textDocument":{"uri":"u"},"position":)") +
                             c.position + "}";
    // Decoding goes through decode_message, so the numbers are typed by the message reader, not
    // only by Json::parse.
    const IncomingMessage m =
        decode_message(R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + text + "}");
    const auto* request = std::get_if<RequestMessage>(&m);
    ASSERT_NE(request, nullptr) << c.position;
    // A row without a value must throw when decoded; nothing more is checked for it.
    if (!c.read) {
      EXPECT_THROW(request->params.get<TextDocumentPositionParams>(), DecodeError) << c.position;
      continue;
    }
    const Position read = request->params.get<TextDocumentPositionParams>().position;
    EXPECT_EQ(read.line, c.read->line) << c.position;
    EXPECT_EQ(read.character, c.read->character) << c.position;
  }
}

// The set drops repeated names, so the count is of distinct names. A name outside the table gives
// nullopt, not a kind.
TEST(Methods, TableHoldsSixtyFiveDistinctMethods) {
  std::set<std::string_view> names;
  for (const auto& m : standard_methods()) names.insert(m.name);
  EXPECT_EQ(names.size(), 65u);
  EXPECT_EQ(standard_method_kind("textDocument/didClose"), MethodKind::Notification);
  EXPECT_EQ(standard_method_kind("textDocument/prepareRename"), MethodKind::Request);
  EXPECT_EQ(standard_method_kind("client/registerCapability"), std::nullopt);
}

}  // namespace
}  // namespace quilm::lspfw
