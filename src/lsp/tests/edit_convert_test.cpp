// Workspace edits in the editor's form: URIs, characters counted in the agreed unit over the text
// each group edits, and edits dropped whole when a path has no file URI.
#include "lsp/edit_convert.hpp"

#include "analysis/analysis.hpp"
#include "analysis/analysis_testing.hpp"
#include "lsp/handlers.hpp"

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

// The analysis of no files: each group of the edits here counts over the text its own index holds.
analysis::Analysis analysis_in(PositionEncoding encoding) {
  return analysis::Analysis(db::Database(), std::make_shared<const analysis::WorkspaceView>(),
                            encoding);
}

analysis::EditorWorkspaceEdit editor_form(const WorkspaceEdit& edit, PositionEncoding encoding) {
  return analysis::AnalysisTesting::editor_edit(analysis_in(encoding), edit);
}

std::vector<analysis::EditorCodeAction> editor_form(std::vector<features::CodeAction> actions,
                                                    PositionEncoding encoding) {
  return analysis::AnalysisTesting::editor_actions(analysis_in(encoding), std::move(actions));
}

// The edit as the editor receives it: counted as the editor counts by the analysis, then given
// its URIs and versions here.
std::optional<lspfw::Json> workspace_edit_json(const WorkspaceEdit& edit, PositionEncoding encoding,
                                               const DocumentVersions& versions = {}) {
  const std::optional<std::string> text =
      serialised_workspace_edit(editor_form(edit, encoding), versions);
  if (!text) return std::nullopt;
  return lspfw::Json::parse(*text);
}

lspfw::Json actions_json(std::vector<features::CodeAction> actions, PositionEncoding encoding,
                         const DocumentVersions& versions = {}) {
  return code_actions_json(editor_form(std::move(actions), encoding), versions);
}

// An astral character before the edited name.
const auto kAstralText = lines_of("SELECT 1\nSELECT '\xF0\x9F\x98\x80', x\n");

WorkspaceEdit astral_edit(const std::filesystem::path& path) {
  // "x" is character 12 of line 1 in scalar values, 13 in UTF-16 units.
  FileEdits group{path, {TextEdit{parser::TextSpan(24, 25), "y"}}, kAstralText};
  return features::text_changes(std::move(group));
}

TEST(EditConvert, CharactersCountedOverTheTextEdited) {
  const auto utf16 = workspace_edit_json(astral_edit("/p/m.sql"), PositionEncoding::Utf16);
  ASSERT_TRUE(utf16);
  EXPECT_EQ(lspfw::dump_json(*utf16),
            R"({"changes":{"file:///p/m.sql":[{"range":{"start":{"line":1,"character":13},)"
            R"("end":{"line":1,"character":14}},"newText":"y"}]}})");
  const auto scalar = workspace_edit_json(astral_edit("/p/m.sql"), PositionEncoding::ScalarValue);
  ASSERT_TRUE(scalar);
  EXPECT_EQ((*scalar)["changes"]["file:///p/m.sql"][0]["range"]["start"]["character"], 12);
  // In one answer each action's edits count over its own text, however many actions share it.
  FileEdits ascii{
      "/p/m.sql", {TextEdit{parser::TextSpan(21, 22), "y"}}, lines_of("SELECT 1\nSELECT 'ab', x\n")};
  const std::vector<features::CodeAction> actions = {
      {"a", "quickfix", astral_edit("/p/m.sql")},
      {"b", "quickfix", features::text_changes(std::move(ascii))},
      {"c", "quickfix", astral_edit("/p/m.sql")}};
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
  EXPECT_FALSE(workspace_edit_json(astral_edit("relative/m.sql"), PositionEncoding::Utf16));
  // Two sections of one host file: one list, both counted over the text before the edit.
  WorkspaceEdit sections{WorkspaceEdit::Shape::DocumentChanges, {}};
  sections.operations.emplace_back(
      FileEdits{"/p/m.sql", {TextEdit{parser::TextSpan(4, 6), "abc"}}, lines_of("x\n\n\nid\n")});
  sections.operations.emplace_back(
      FileEdits{"/p/m.sql", {TextEdit{parser::TextSpan(9, 11), "abc"}},
                lines_of("x\n\n\n\n\n\nm.id\n")});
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
  std::vector<features::CodeAction> actions = {{"t", "quickfix", astral_edit("relative/m.sql")}};
  EXPECT_EQ(actions_json(actions, PositionEncoding::Utf16), lspfw::Json());
}

// A text edit of a document the editor has open names the version it was computed on, so the editor
// refuses it once the text has moved on; other files' edits carry a null version, or keep the
// plain shape when no open document is edited.
TEST(EditConvert, EditsOfOpenDocumentsCarryTheirVersion) {
  const auto text = lines_of("SELECT a\n");
  const auto group = [&](const char* path) {
    return FileEdits{path, {TextEdit{parser::TextSpan(7, 8), "b"}}, text};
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
    FileEdits group{"/p/m.sql", {TextEdit{parser::TextSpan(0, 0), c.new_text}}, text};
    const auto json = workspace_edit_json(features::text_changes(std::move(group)),
                                          PositionEncoding::Utf16);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["changes"]["file:///p/m.sql"][0]["newText"], c.sent) << c.file_text;
  }
}


// Each editor gets only the shapes it declared it applies: `documentChanges` (with versions) where
// it declares them or any file operation, else `changes`; an edit with a file operation it does not
// carry out is not sent (a model rename is then refused, "Create model" left out).
TEST(EditConvert, EachEditorGetsTheShapesItDeclares) {
  const auto support_of = [](const char* capabilities) {
    return lspfw::Json::parse(std::string(R"({"capabilities":)") + capabilities + "}")
        .get<InitializeRequest>()
        .edit_support;
  };
  const auto text = lines_of("SELECT a\n");
  const auto group = [&](const char* path) {
    return FileEdits{path, {TextEdit{parser::TextSpan(7, 8), "b"}}, text};
  };
  WorkspaceEdit model_rename{WorkspaceEdit::Shape::DocumentChanges, {}};
  model_rename.operations.emplace_back(group("/p/open.sql"));
  model_rename.operations.emplace_back(features::RenameFile{"/p/m.sql", "/p/n.sql"});
  WorkspaceEdit column_rename{WorkspaceEdit::Shape::DocumentChanges, {}};
  column_rename.operations.emplace_back(group("/p/open.sql"));
  column_rename.operations.emplace_back(group("/p/closed.sql"));
  const WorkspaceEdit create_model = features::new_file_edit("/p/new.sql", "SELECT 1\n");
  const WorkspaceEdit cte_action = features::text_changes(group("/p/open.sql"));
  const DocumentVersions versions = {{"/p/open.sql", 7}};
  // What arrives, compactly: the shape, then each operation (a text edit with its version), or
  // "-" for nothing sent.
  const auto sent = [&](const WorkspaceEdit& edit, const lspfw::WorkspaceEditSupport& support) {
    const std::optional<lspfw::WorkspaceEdit> converted = protocol_workspace_edit(
        editor_form(edit, PositionEncoding::Utf16), versions, support);
    EXPECT_EQ(converted.has_value(),
              applies_file_operations(editor_form(edit, PositionEncoding::Utf16), support));
    if (!converted) return std::string("-");
    std::string out;
    if (!converted->document_changes) {
      out = "changes:";
      for (const auto& [uri, edits] : converted->changes) out += " " + uri.substr(10);
      return out;
    }
    out = "documentChanges:";
    for (const lspfw::DocumentChange& change : *converted->document_changes) {
      if (const auto* edits = std::get_if<lspfw::TextDocumentEdit>(&change)) {
        const auto& version = edits->text_document.version;
        out += " " + edits->text_document.uri.substr(10) + "@" +
               (version ? std::to_string(*version) : std::string("null"));
      } else {
        out += std::holds_alternative<lspfw::CreateFile>(change) ? " create" : " rename";
      }
    }
    return out;
  };
  struct Case {
    const char* editor;
    const char* capabilities;
    std::string model_rename, column_rename, create_model, cte_action;
  };
  const std::string versioned_rename = "documentChanges: open.sql@7 rename";
  const std::string versioned_column = "documentChanges: open.sql@7 closed.sql@null";
  const std::string versioned_cte = "documentChanges: open.sql@7";
  const std::vector<Case> cases = {
      {"Neovim 0.7",
       R"({"workspace":{"applyEdit":true,"workspaceEdit":{"resourceOperations":)"
       R"(["rename","create","delete"]}}})",
       versioned_rename, versioned_column, "documentChanges: create new.sql@null", versioned_cte},
      {"eglot 1.9", R"({"workspace":{"applyEdit":true,"workspaceEdit":{"documentChanges":true}}})",
       "-", versioned_column, "-", versioned_cte},
      {"ALE 3.3", R"({"workspace":{"applyEdit":false}})", "-", "changes: open.sql closed.sql",
       "-", "changes: open.sql"},
      {"a full client",
       R"({"workspace":{"workspaceEdit":{"documentChanges":true,"resourceOperations":)"
       R"(["create","rename","delete"],"failureHandling":"textOnlyTransactional"}}})",
       versioned_rename, versioned_column, "documentChanges: create new.sql@null", versioned_cte},
      {"a malformed declaration", R"({"workspace":{"workspaceEdit":{"documentChanges":"yes",)"
       R"("resourceOperations":"rename"}}})", "-", "changes: open.sql closed.sql", "-",
       "changes: open.sql"},
  };
  for (const Case& c : cases) {
    const lspfw::WorkspaceEditSupport support = support_of(c.capabilities);
    EXPECT_EQ(sent(model_rename, support), c.model_rename) << c.editor;
    EXPECT_EQ(sent(column_rename, support), c.column_rename) << c.editor;
    EXPECT_EQ(sent(create_model, support), c.create_model) << c.editor;
    EXPECT_EQ(sent(cte_action, support), c.cte_action) << c.editor;
    // Code actions: the one the editor cannot apply is left out, the others kept in order.
    const std::vector<features::CodeAction> actions = {
        {"Create model 'new'", "quickfix", create_model},
        {"Inline CTE", "refactor.inline", cte_action}};
    const lspfw::Json answer = lspfw::Json::parse(lspfw::dump_json(
        code_actions_json(editor_form(actions, PositionEncoding::Utf16), versions,
                          support)));
    EXPECT_EQ(answer.size(), c.create_model == "-" ? 1u : 2u) << c.editor;
    EXPECT_EQ(answer.back()["title"], "Inline CTE") << c.editor;
  }
}

}  // namespace
}  // namespace quilm::lsp
