// Every range an answer or a diagnostic carries, through the real binary, over each kind of line
// end, in both position units, in a file of its own and in a section of a multi-model file. The places a test
// expects are counted here from the text itself (its own walk over the bytes), never by the
// server's conversions, so a range counted in the wrong unit, over the wrong lines or from the
// wrong first line shows as a row that differs.
#include "e2e.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;

// The text the requests ask about, "\n" standing for the line end under test. Non-ASCII text
// (a two-byte and an astral character) stands before each name on its line.
const std::string kSubject =
    "-- \xC3\xA9\xF0\x9F\x98\x80 note\n"
    "WITH cte AS (SELECT '\xC3\xA9\xF0\x9F\x98\x80' AS amount)\n"
    "SELECT '\xF0\x9F\x98\x80\xC3\xA9' AS e, cte.amount, b.nosuch FROM cte, quilm.models.base b\n";
// The same after "Inline CTE 'cte'".
const std::string kInlined =
    "-- \xC3\xA9\xF0\x9F\x98\x80 note\n"
    "SELECT '\xF0\x9F\x98\x80\xC3\xA9' AS e, cte.amount, b.nosuch FROM (SELECT "
    "'\xC3\xA9\xF0\x9F\x98\x80' AS amount) cte, quilm.models.base b\n";
// A section before the subject's, with non-ASCII text of its own.
const std::string kFirstSection = "--- name: first ---\n---\nSELECT '\xF0\x9F\x98\x80' AS z\n";
const std::string kSectionHeader = "--- name: sect ---\n---\n";

std::string with_line_ends(const std::string& text, const std::string& end) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

// The editor's place of a byte offset: lines end at "\r\n", "\r" or "\n"; characters counted in
// UTF-16 code units or in scalar values.
Json position_at(const std::string& text, std::size_t offset, bool utf16) {
  int line = 0;
  int character = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      character = 0;
    } else if (c == '\r' || (c & 0xC0) == 0x80) {
      // The return of "\r\n" counts with its line feed; a continuation byte with its lead.
    } else {
      character += c >= 0xF0 && utf16 ? 2 : 1;
    }
  }
  return Json{{"line", line}, {"character", character}};
}

Json range_of(const std::string& text, std::size_t start, std::size_t end, bool utf16) {
  return Json{{"start", position_at(text, start, utf16)}, {"end", position_at(text, end, utf16)}};
}

// The byte offset of an editor's place (the first offset whose place it is).
std::size_t offset_at(const std::string& text, const Json& position, bool utf16) {
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (position_at(text, i, utf16) == position) return i;
  }
  ADD_FAILURE() << "no place " << position.dump();
  return text.size();
}

std::string applied(std::string text, const Json& edits, bool utf16) {
  struct Placed {
    std::size_t start, end;
    std::string text;
  };
  std::vector<Placed> placed;
  for (const Json& edit : edits) {
    placed.push_back({offset_at(text, edit["range"]["start"], utf16),
                      offset_at(text, edit["range"]["end"], utf16),
                      edit["newText"].get<std::string>()});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.start > b.start; });
  for (const Placed& p : placed) text.replace(p.start, p.end - p.start, p.text);
  return text;
}

// A part of the subject: the `occurrence`-th (from 0) `needle`, from `from` bytes into it, `length`
// bytes long (to its end by default).
struct Part {
  std::string needle;
  int occurrence = 0;
  std::size_t from = 0;
  std::size_t length = std::string::npos;
};

// One opened document holding the subject (with its line ends), and where the subject starts.
struct Document {
  std::string uri;
  std::string text;
  std::size_t subject_start = 0;
  std::string line_end;
  bool utf16 = true;
  std::string subject_text = kSubject;  // before its line ends are put in

  std::pair<std::size_t, std::size_t> span(const Part& part) const {
    const std::string subject = with_line_ends(subject_text, line_end);
    std::size_t at = subject.find(part.needle);
    for (int n = 0; n < part.occurrence; ++n) at = subject.find(part.needle, at + 1);
    const std::size_t start = subject_start + at + part.from;
    const std::size_t length = std::min(part.length, part.needle.size() - part.from);
    return {start, start + length};
  }
  Json range(const Part& part) const {
    const auto [start, end] = span(part);
    return range_of(text, start, end, utf16);
  }
  Json at(const Part& part) const {
    Json params = position_params(uri);
    params["position"] = position_at(text, span(part).first, utf16);
    return params;
  }
};

struct Fixture {
  Server& client;
  const Document& document;
  const Json& published;  // the document's diagnostics
  std::optional<Json> ask(const std::string& method, const Json& params) const {
    return client.wait_response(client.request(method, params), 60s);
  }
};

// The ranges a row's answer carries, and those expected, each as sorted JSON texts.
struct Row {
  const char* request;
  std::function<std::vector<Json>(const Fixture&)> answered;
  std::vector<Part> expected;
};

std::vector<std::string> sorted_texts(const std::vector<Json>& ranges) {
  std::vector<std::string> out;
  for (const Json& range : ranges) out.push_back(range.dump());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Json> ranges_in(const Json& locations) {
  std::vector<Json> out;
  for (const Json& location : locations.is_array() ? locations : Json::array({locations})) {
    if (!location.is_object()) {
      out.push_back(location);
    } else {
      out.push_back(location.contains("targetRange") ? location["targetSelectionRange"]
                                                     : location.value("range", Json()));
    }
  }
  return out;
}

// The edits of the document in a workspace edit; a failure for edits of any other file.
Json document_edits(const Json& edit, const std::string& uri) {
  Json edits = Json::array();
  EXPECT_TRUE(edit.is_object()) << edit.dump();
  if (!edit.is_object()) return edits;
  for (const Json& change : edit.value("documentChanges", Json::array())) {
    EXPECT_EQ(change.value("textDocument", Json::object()).value("uri", ""), uri) << change.dump();
    for (const Json& one : change.value("edits", Json::array())) edits.push_back(one);
  }
  const Json changes = edit.value("changes", Json::object());
  for (const auto& [file, more] : changes.items()) {
    EXPECT_EQ(file, uri);
    for (const Json& one : more) edits.push_back(one);
  }
  return edits;
}

const Part kUse{"cte.amount", 0, 4};
const Part kDefinition{"AS amount", 0, 3};
const Part kModel{"models.base", 0, 7};

const std::vector<Row> kRows = {
    {"diagnostics",
     [](const Fixture& f) {
       std::vector<Json> out;
       for (const Json& d : f.published) out.push_back(d["range"]);
       return out;
     },
     {{"b.nosuch"}, {"b.nosuch"}}},
    {"hover (its position)",
     [](const Fixture& f) {
       // A hover carries no range: the row checks the position it is asked at lands on the name.
       const Json answer = f.ask("textDocument/hover", f.document.at(kModel)).value_or(Json());
       const bool found = answer["result"].dump().find("Model: base") != std::string::npos;
       return found ? std::vector<Json>{f.document.range(kModel)} : std::vector<Json>{answer};
     },
     {kModel}},
    {"definition",
     [](const Fixture& f) {
       return ranges_in(f.ask("textDocument/definition", f.document.at({"cte.amount", 0, 1}))
                            .value_or(Json())["result"]);
     },
     {{"cte AS (SELECT '\xC3\xA9\xF0\x9F\x98\x80' AS amount)"}}},
    {"references",
     [](const Fixture& f) {
       Json params = f.document.at({"FROM cte", 0, 5});
       params["context"] = {{"includeDeclaration", true}};
       return ranges_in(f.ask("textDocument/references", params).value_or(Json())["result"]);
     },
     {{"WITH cte", 0, 5}, {"cte.amount", 0, 0, 3}, {"FROM cte", 0, 5}}},
    {"prepareRename",
     [](const Fixture& f) {
       const Json answer =
           f.ask("textDocument/prepareRename", f.document.at(kUse)).value_or(Json())["result"];
       return std::vector<Json>{answer.contains("range") ? answer["range"] : answer};
     },
     {kUse}},
    {"rename",
     [](const Fixture& f) {
       Json params = f.document.at(kUse);
       params["newName"] = "total";
       const Json edits = document_edits(
           f.ask("textDocument/rename", params).value_or(Json())["result"], f.document.uri);
       std::vector<Json> out;
       for (const Json& edit : edits) {
         EXPECT_EQ(edit["newText"], "total");
         out.push_back(edit["range"]);
       }
       return out;
     },
     {kDefinition, kUse}},
    {"completion textEdit",
     [](const Fixture& f) {
       // After "quilm.models.ba": the item replaces the "ba" typed.
       const Json answer = f.ask("textDocument/completion", f.document.at({"models.base", 0, 9}))
                               .value_or(Json())["result"];
       std::vector<Json> out;
       for (const Json& item : answer.is_array() ? answer : answer.value("items", Json::array())) {
         if (item.value("label", "") == "quilm.models.base")
           out.push_back(item.value("textEdit", Json::object()).value("range", Json()));
       }
       return out;
     },
     {{"models.base", 0, 7, 2}}},
    {"codeAction edits (Inline CTE)",
     [](const Fixture& f) {
       const Json at = f.document.at({"WITH cte", 0, 5})["position"];
       const Json params = {{"textDocument", {{"uri", f.document.uri}}},
                            {"range", {{"start", at}, {"end", at}}},
                            {"context", {{"diagnostics", Json::array()}}}};
       const Json actions =
           f.ask("textDocument/codeAction", params).value_or(Json())["result"];
       for (const Json& action : actions.is_array() ? actions : Json::array()) {
         if (action["title"] != "Inline CTE 'cte'") continue;
         // The edits applied as the editor counts them leave the subject inlined.
         const std::string result = applied(
             f.document.text, document_edits(action["edit"], f.document.uri), f.document.utf16);
         const std::string prefix = f.document.text.substr(0, f.document.subject_start);
         EXPECT_EQ(result, prefix + with_line_ends(kInlined, f.document.line_end));
         return std::vector<Json>{f.document.range({"WITH cte"})};
       }
       return std::vector<Json>{actions};
     },
     {{"WITH cte"}}},
};

struct LineEnd {
  const char* name;
  std::string end;
};
const std::vector<LineEnd> kLineEnds = {{"LF", "\n"}, {"CRLF", "\r\n"}, {"lone CR", "\r"}};

// A project "p" in `dir` with one model, base.
fs::path base_project(TempDir& dir) {
  const fs::path project = dir.dir("p");
  dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
  dir.file("p/src/models/base.sql", "SELECT 1 AS id\n");
  return project;
}

// Initialises `client` on `project`, counting in UTF-16 code units or in scalar values.
void initialize_on(Server& client, const fs::path& project, bool utf16) {
  Json params = {{"workspaceFolders", Json::array({workspace_folder(project)})},
                 {"capabilities", Json::object()}};
  params["capabilities"]["general"]["positionEncodings"] =
      utf16 ? Json::array({"utf-16"}) : Json::array({"utf-32"});
  params["capabilities"]["workspace"]["workspaceEdit"] = {{"documentChanges", true}};
  EXPECT_TRUE(initialize(client, params));
  client.notify("initialized", Json::object());
}

// What a multi-model file holds before the section under test. Section headers keep their line
// feeds (a lone return ends no header line): the lone returns fall inside the sections.
std::string section_prefix(const std::string& line_end) {
  return line_end == "\r"
             ? "--- name: first ---\n---\nSELECT '\xF0\x9F\x98\x80' AS z\r-- x\n" + kSectionHeader
             : with_line_ends(kFirstSection + kSectionHeader, line_end);
}

TEST(Ranges, EveryAnswerCountsAsTheEditorDoes) {
  for (const LineEnd& line_end : kLineEnds) {
    for (const bool utf16 : {true, false}) {
      TempDir dir;
      const fs::path project = base_project(dir);
      Server client = start_server();
      initialize_on(client, project, utf16);

      const std::string subject = with_line_ends(kSubject, line_end.end);
      const std::string host_prefix = section_prefix(line_end.end);
      const std::vector<Document> documents = {
          {file_uri(project / "src/models/plain.sql"), subject, 0, line_end.end, utf16},
          {file_uri(project / "src/models/multi.sql"), host_prefix + subject, host_prefix.size(),
           line_end.end, utf16},
      };
      for (const Document& document : documents) {
        SCOPED_TRACE(std::string(line_end.name) + (utf16 ? " utf-16 " : " utf-32 ") +
                     (document.subject_start == 0 ? "plain file" : "section"));
        client.notify("textDocument/didOpen", did_open(document.uri, document.text));
        const std::optional<Json> published = wait_publication(client, document.uri);
        ASSERT_TRUE(published);
        const Fixture fixture{client, document, (*published)["params"]["diagnostics"]};
        for (const Row& row : kRows) {
          SCOPED_TRACE(row.request);
          std::vector<Json> expected;
          for (const Part& part : row.expected) expected.push_back(document.range(part));
          EXPECT_EQ(sorted_texts(row.answered(fixture)), sorted_texts(expected));
        }
      }
    }
  }
}

// What each source of diagnostics reports, and the quick fix a cast makes, over the same line ends
// and units: the parser's errors, the path references, the call checks with the place of an
// expansion frame in the function file, the type checks. Each expected place is counted here from
// the text.
const std::string kChecked =
    "-- \xC3\xA9\xF0\x9F\x98\x80 note\n"
    "SELECT '\xC3\xA9\xF0\x9F\x98\x80' AS e, o.x, quilm.functions.nope(1) AS v\n"
    "FROM quilm.models.odd o, quilm.models.gone g, quilm.functions.pick(quilm.models.base) p\n";
const std::string kUnparsed =
    "-- \xC3\xA9\xF0\x9F\x98\x80 note\n"
    "SELECT '\xC3\xA9\xF0\x9F\x98\x80' AS e, 1 + ) AS f\n";
// The function file, non-ASCII text before the name its frame points at.
const std::string kFunctions =
    "-- \xF0\x9F\x98\x80\xC3\xA9\n"
    "quilm.define pick(t: TableExpr) -> TableExpr AS\n  (SELECT bogus FROM t)\n";

struct SourceRow {
  const char* source;
  const std::string* subject;
  const char* code;
  std::vector<Part> expected;
};

const std::vector<SourceRow> kSourceRows = {
    {"parser", &kUnparsed, "parse-error", {{") AS f", 0, 0, 1}}},
    {"path references", &kChecked, "undefined-model-ref", {{"quilm.models.gone"}}},
    {"call check", &kChecked, "unknown-quilm-fn", {{"quilm.functions.nope"}}},
    {"expanded body", &kChecked, "unknown-identifier", {{"quilm.functions.pick"}}},
    {"type check", &kChecked, "cannot-infer-type",
     {{"o.x"}, {"quilm.functions.nope(1) AS v"}}},
};

TEST(Ranges, EverySourceOfDiagnosticsCountsAsTheEditorDoes) {
  for (const LineEnd& line_end : kLineEnds) {
    for (const bool utf16 : {true, false}) {
      TempDir dir;
      const fs::path project = base_project(dir);
      dir.file("p/src/models/odd.sql", "SELECT nope_fn(1) AS x\n");
      const std::string functions = with_line_ends(kFunctions, line_end.end);
      const fs::path functions_file = dir.file("p/src/functions/f.sql", functions);
      Server client = start_server();
      initialize_on(client, project, utf16);

      for (const std::string* subject_text : {&kChecked, &kUnparsed}) {
        const std::string subject = with_line_ends(*subject_text, line_end.end);
        const std::string host_prefix = section_prefix(line_end.end);
        const std::string stem = subject_text == &kChecked ? "checked" : "unparsed";
        const std::vector<Document> documents = {
            {file_uri(project / ("src/models/" + stem + ".sql")), subject, 0, line_end.end, utf16,
             *subject_text},
            {file_uri(project / ("src/models/" + stem + "_multi.sql")), host_prefix + subject,
             host_prefix.size(), line_end.end, utf16, *subject_text},
        };
        for (const Document& document : documents) {
          SCOPED_TRACE(std::string(line_end.name) + (utf16 ? " utf-16 " : " utf-32 ") + stem +
                       (document.subject_start == 0 ? " plain file" : " section"));
          client.notify("textDocument/didOpen", did_open(document.uri, document.text));
          const std::optional<Json> published = wait_publication(client, document.uri);
          ASSERT_TRUE(published);
          const Json& diagnostics = (*published)["params"]["diagnostics"];
          for (const SourceRow& row : kSourceRows) {
            if (row.subject != subject_text) continue;
            SCOPED_TRACE(row.source);
            std::vector<Json> got;
            for (const Json& d : diagnostics) {
              if (d.value("code", "") == row.code) got.push_back(d["range"]);
            }
            std::vector<Json> expected;
            for (const Part& part : row.expected) expected.push_back(document.range(part));
            EXPECT_EQ(sorted_texts(got), sorted_texts(expected));
          }
          if (subject_text != &kChecked) continue;
          {
            SCOPED_TRACE("expansion frame's place");
            std::vector<Json> got;
            for (const Json& d : diagnostics) {
              for (const Json& related : d.value("relatedInformation", Json::array())) {
                EXPECT_EQ(related["location"]["uri"], file_uri(functions_file));
                got.push_back(related["location"]["range"]);
              }
            }
            const std::size_t name = functions.find("pick");
            EXPECT_EQ(sorted_texts(got),
                      sorted_texts({range_of(functions, name, name + 4, utf16)}));
          }
          {
            SCOPED_TRACE("codeAction quick fix (a cast)");
            const Json range = document.range({"o.x"});
            const Json request = {{"textDocument", {{"uri", document.uri}}},
                                  {"range", range},
                                  {"context", {{"diagnostics", Json::array()}}}};
            const Json actions = client.wait_response(client.request("textDocument/codeAction",
                                                                     request), 60s)
                                     .value_or(Json())["result"];
            std::vector<Json> got;
            for (const Json& action : actions.is_array() ? actions : Json::array()) {
              if (action.value("title", "") != "CAST as VARCHAR") continue;
              for (const Json& edit : document_edits(action["edit"], document.uri)) {
                EXPECT_EQ(edit["newText"], "CAST(o.x AS VARCHAR)");
                got.push_back(edit["range"]);
              }
            }
            EXPECT_EQ(sorted_texts(got), sorted_texts({range}));
          }
        }
      }
    }
  }
}

// A request the server announces is in the tables above: a new one written with a registered
// text's own line index would put a section's answers on the wrong lines, which its row there
// shows. Each capability names the rows that hold its requests; one not listed fails here.
TEST(Ranges, EveryAnnouncedRequestHasARow) {
  const std::map<std::string, std::vector<std::string>> rows_of = {
      {"hoverProvider", {"hover (its position)"}},
      {"completionProvider", {"completion textEdit"}},
      {"definitionProvider", {"definition"}},
      {"referencesProvider", {"references"}},
      {"codeActionProvider", {"codeAction edits (Inline CTE)"}},
      {"renameProvider", {"prepareRename", "rename"}},
  };
  Server client = start_server();
  const std::optional<Json> answer = initialize(client);
  ASSERT_TRUE(answer);
  const Json capabilities = (*answer)["result"]["capabilities"];
  std::size_t announced = 0;
  for (const auto& [key, value] : capabilities.items()) {
    if (!key.ends_with("Provider")) continue;
    ++announced;
    const auto rows = rows_of.find(key);
    if (rows == rows_of.end()) {
      ADD_FAILURE() << key << " is announced: give its requests a row in the Ranges tables";
      continue;
    }
    for (const std::string& name : rows->second) {
      EXPECT_TRUE(std::any_of(kRows.begin(), kRows.end(),
                              [&](const Row& row) { return row.request == name; }))
          << key << ": no row " << name;
    }
  }
  EXPECT_EQ(announced, rows_of.size());
}

}  // namespace
}  // namespace quilm::e2e
