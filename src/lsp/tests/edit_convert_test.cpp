// Workspace edits in the editor's form: URIs, characters recounted in the agreed unit over the
// text each group counts over (a section's lines on its host), and edits dropped whole when a path
// has no file URI.
#include "lsp/edit_convert.hpp"

#include "analysis/analysis.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quilm::lsp {
namespace {

using features::FileEdits;
using features::TextEdit;
using features::WorkspaceEdit;

// The index of a text the edits count over.
std::shared_ptr<const LineIndex> lines_of(std::string text) {
  return std::make_shared<const LineIndex>(std::make_shared<const std::string>(std::move(text)));
}

// The edit as the editor receives it: counted as the editor counts by the analysis, then given
// its URIs and versions here.
std::optional<lspfw::Json> workspace_edit_json(const WorkspaceEdit& edit, PositionEncoding encoding,
                                               const DocumentVersions& versions = {}) {
  const std::optional<std::string> text =
      serialised_workspace_edit(analysis::to_editor(edit, encoding), versions);
  if (!text) return std::nullopt;
  return lspfw::Json::parse(*text);
}

lspfw::Json actions_json(std::vector<features::CodeAction> actions, PositionEncoding encoding,
                         const DocumentVersions& versions = {}) {
  return code_actions_json(analysis::to_editor(std::move(actions), encoding), versions);
}

// A section that starts on line 10 of its host: an astral character before the edited name.
const auto kSectionText = lines_of("SELECT 1\nSELECT '\xF0\x9F\x98\x80', x\n");

WorkspaceEdit section_edit(const std::filesystem::path& path) {
  // "x" is character 12 of section line 1 in scalar values, 13 in UTF-16 units.
  FileEdits group{path, {TextEdit{{{11, 12}, {11, 13}}, "y"}}, kSectionText, 10};
  return features::text_changes(std::move(group));
}

TEST(EditConvert, CharactersRecountedOverTheSectionsText) {
  const auto utf16 = workspace_edit_json(section_edit("/p/m.sql"), PositionEncoding::Utf16);
  ASSERT_TRUE(utf16);
  EXPECT_EQ(lspfw::dump_json(*utf16),
            R"({"changes":{"file:///p/m.sql":[{"range":{"start":{"line":11,"character":13},)"
            R"("end":{"line":11,"character":14}},"newText":"y"}]}})");
  const auto scalar = workspace_edit_json(section_edit("/p/m.sql"), PositionEncoding::ScalarValue);
  ASSERT_TRUE(scalar);
  EXPECT_EQ((*scalar)["changes"]["file:///p/m.sql"][0]["range"]["start"]["character"], 12);
  // In one answer each action's edits count over its own text, however many actions share it.
  FileEdits ascii{"/p/m.sql",
                  {TextEdit{{{11, 12}, {11, 13}}, "y"}},
                  lines_of("SELECT 1\nSELECT 'ab', x\n"),
                  10};
  const std::vector<features::CodeAction> actions = {
      {"a", "quickfix", section_edit("/p/m.sql")},
      {"b", "quickfix", features::text_changes(std::move(ascii))},
      {"c", "quickfix", section_edit("/p/m.sql")}};
  const lspfw::Json answer =
      lspfw::Json::parse(lspfw::dump_json(actions_json(actions, PositionEncoding::Utf16)));
  std::vector<int> starts;
  for (const lspfw::Json& action : answer)
    starts.push_back(
        action["edit"]["changes"]["file:///p/m.sql"][0]["range"]["start"]["character"]);
  EXPECT_EQ(starts, (std::vector<int>{13, 12, 13}));
}

TEST(EditConvert, FileOperationsInOrderAndUnconvertiblePathsDropTheEdit) {
  WorkspaceEdit edit = features::new_file_edit("/p/new.sql", "SELECT 1\n");
  edit.operations.emplace_back(features::RenameFile{"/p/a.sql", "/p/b c.sql"});
  const auto json = workspace_edit_json(edit, PositionEncoding::Utf16);
  ASSERT_TRUE(json);
  EXPECT_EQ(lspfw::dump_json(*json),
            R"({"documentChanges":[{"kind":"create","uri":"file:///p/new.sql"},)"
            R"({"textDocument":{"uri":"file:///p/new.sql","version":null},"edits":[{"range":)"
            R"({"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":)"
            R"("SELECT 1\n"}]},{"kind":"rename","oldUri":"file:///p/a.sql","newUri":)"
            R"("file:///p/b%20c.sql"}]})");
  EXPECT_FALSE(workspace_edit_json(section_edit("relative/m.sql"), PositionEncoding::Utf16));
  // Two sections of one host file: one list, both counted over the text before the edit.
  WorkspaceEdit sections{WorkspaceEdit::Shape::DocumentChanges, {}};
  sections.operations.emplace_back(
      FileEdits{"/p/m.sql", {TextEdit{{{3, 0}, {3, 2}}, "abc"}}, lines_of("id\n"), 3});
  sections.operations.emplace_back(
      FileEdits{"/p/m.sql", {TextEdit{{{6, 2}, {6, 4}}, "abc"}}, lines_of("m.id\n"), 6});
  const auto merged = workspace_edit_json(sections, PositionEncoding::Utf16);
  ASSERT_TRUE(merged);
  EXPECT_EQ(lspfw::dump_json(*merged),
            R"({"documentChanges":[{"textDocument":{"uri":"file:///p/m.sql","version":null},)"
            R"("edits":[{"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":2}},)"
            R"("newText":"abc"},{"range":{"start":{"line":6,"character":2},"end":{"line":6,)"
            R"("character":4}},"newText":"abc"}]}]})");
  edit.operations.emplace_back(features::RenameFile{"/p/b.sql", "b.sql"});
  EXPECT_FALSE(workspace_edit_json(edit, PositionEncoding::Utf16));
  // Actions whose edit cannot be sent are left out; none left is null.
  std::vector<features::CodeAction> actions = {{"t", "quickfix", section_edit("relative/m.sql")}};
  EXPECT_EQ(actions_json(actions, PositionEncoding::Utf16), lspfw::Json());
}

// A text edit of a document the editor has open names the version it was computed on, so the editor
// refuses it once the text has moved on; other files' edits carry a null version, or keep the
// plain shape when no open document is edited.
TEST(EditConvert, EditsOfOpenDocumentsCarryTheirVersion) {
  const auto text = lines_of("SELECT a\n");
  const auto group = [&](const char* path) {
    return FileEdits{path, {TextEdit{{{0, 7}, {0, 8}}, "b"}}, text, 0};
  };
  const auto changes = [&](std::vector<const char*> paths) {
    WorkspaceEdit edit{WorkspaceEdit::Shape::Changes, {}};
    for (const char* path : paths) edit.operations.emplace_back(group(path));
    return edit;
  };
  WorkspaceEdit created = features::new_file_edit("/p/new.sql", "x");
  created.operations.emplace_back(group("/p/open.sql"));
  const DocumentVersions versions = {{"/p/open.sql", 7}, {"/p/other.sql", 2}};
  const std::string edits = R"("edits":[{"range":{"start":{"line":0,"character":7},)"
                            R"("end":{"line":0,"character":8}},"newText":"b"}])";
  struct Case {
    const char* name;
    WorkspaceEdit edit;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"no open document", changes({"/p/closed.sql"}),
       R"({"changes":{"file:///p/closed.sql":[{"range":{"start":{"line":0,"character":7},)"
       R"("end":{"line":0,"character":8}},"newText":"b"}]}})"},
      {"an open document and a closed one, the open one's groups together",
       changes({"/p/open.sql", "/p/closed.sql", "/p/open.sql"}),
       R"({"documentChanges":[{"textDocument":{"uri":"file:///p/open.sql","version":7},)" +
           edits.substr(0, edits.size() - 1) + "," + edits.substr(edits.find('{')) +
           R"(},{"textDocument":{"uri":"file:///p/closed.sql","version":null},)" + edits +
           "}]}"},
      {"a created file and an open document", created,
       R"({"documentChanges":[{"kind":"create","uri":"file:///p/new.sql"},)"
       R"({"textDocument":{"uri":"file:///p/new.sql","version":null},"edits":[{"range":)"
       R"({"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"x"}]},)"
       R"({"textDocument":{"uri":"file:///p/open.sql","version":7},)" +
           edits + "}]}"},
  };
  for (const Case& c : cases) {
    const auto json = workspace_edit_json(c.edit, PositionEncoding::Utf16, versions);
    ASSERT_TRUE(json) << c.name;
    EXPECT_EQ(lspfw::dump_json(*json), c.sent) << c.name;
    const std::vector<features::CodeAction> actions = {{"t", "quickfix", c.edit}};
    EXPECT_EQ(lspfw::Json::parse(lspfw::dump_json(
                  actions_json(actions, PositionEncoding::Utf16, versions)))[0]["edit"],
              *json)
        << c.name;
  }
}

// Inserted lines end as the file's own lines do, judged by its first line ending; text that
// already holds "\r\n" (copied from the file) keeps it.
TEST(EditConvert, InsertedLinesTakeTheFilesLineEnding) {
  struct Case {
    const char* file_text;
    const char* new_text;
    const char* sent;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "WITH c AS (x)\nSELECT\n", "WITH c AS (x)\r\nSELECT\r\n"},
      {"a\r\nb\n", "x\ny", "x\r\ny"},
      {"a\r\n", "kept\r\nas is\n", "kept\r\nas is\r\n"},
      {"a\nb\r\n", "x\ny\n", "x\ny\n"},
      {"no line end", "x\ny", "x\ny"},
      {"", "x\n", "x\n"},
  };
  for (const Case& c : cases) {
    const auto text = lines_of(c.file_text);
    FileEdits group{"/p/m.sql", {TextEdit{{{0, 0}, {0, 0}}, c.new_text}}, text, 0};
    const auto json = workspace_edit_json(features::text_changes(std::move(group)),
                                          PositionEncoding::Utf16);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["changes"]["file:///p/m.sql"][0]["newText"], c.sent) << c.file_text;
  }
}

}  // namespace
}  // namespace quilm::lsp
