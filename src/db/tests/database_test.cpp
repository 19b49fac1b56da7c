/*
 * Tests the database's inputs and the diagnostics its queries gather. A source file is upserted by
 * path into one record whose text and project root are separate inputs, and a project rereads its
 * configuration file on every upsert. A workspace lists files and projects. Clones made with
 * clone() see the same records and the values set after them. Counted wrappers and revision
 * numbers tell a query's re-run from a re-validation, and checks collect their diagnostics through
 * accumulated_diagnostics.
 */
#include "db/database.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/temp_tree.hpp"
#include "db/file_lines.hpp"
#include "db/tests/db_test_util.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace quilm::db {

using namespace typing;
namespace {

using quilm::test_support::TempTree;
using test_support::Counted;

// Reads only the file's text, so its memo depends on that one input; the tests count its memos and
// compare its value before and after edits.
struct TextLength : DatabaseQuery<SourceFile, std::size_t> {
  static Value compute(const Database& db, SourceFile file) { return db.text(file)->size(); }
};

// The snapshot is cloned before the file exists, yet it finds the file and sees the later text: a
// clone shares the records instead of freezing them.
TEST(DatabaseFiles, UpsertRegistersOnceAndUpdatesBothFields) {
  Database db;
  const Database early_snapshot = db.clone();
  EXPECT_FALSE(db.find_source_file("/p/models/a.sql"));

  const SourceFile file = db.upsert_source_file("/p/models/a.sql", "select 1", "/p");
  EXPECT_EQ(db.find_source_file("/p/models/a.sql"), file);
  EXPECT_EQ(db.find_source_file("/p//models/a.sql"), file);  // compared component by component
  EXPECT_EQ(early_snapshot.find_source_file("/p/models/a.sql"), file);
  EXPECT_EQ(*db.path(file), "/p/models/a.sql");

  // The same path returns the same handle, and both fields take the new values even though the
  // root differs.
  const SourceFile again = db.upsert_source_file("/p/models/a.sql", "select 2", "/q");
  EXPECT_EQ(again, file);
  EXPECT_EQ(*db.text(file), "select 2");
  EXPECT_EQ(*db.project_root(file), "/q");
  EXPECT_EQ(*early_snapshot.text(file), "select 2");
}

// Trace: the first rewrite with equal text and equal root raises the revision by one (text only)
// and makes TextLength run a second time. The next call changes only the root, adding two more:
// one for the text again and one for the root.
TEST(DatabaseFiles, UpsertOfTheSameTextStartsARevisionButLeavesAnUnchangedRootAlone) {
  Database db;
  const SourceFile file = db.upsert_source_file("/p/a.sql", "select 1", "/p");
  Counted<TextLength>::runs = 0;
  inc::fetch<Counted<TextLength>>(db, file);
  const inc::Revision before = db.revision();

  db.upsert_source_file("/p/a.sql", "select 1", "/p");
  EXPECT_EQ(db.revision(), before + 1);  // the text alone
  inc::fetch<Counted<TextLength>>(db, file);
  // Two runs, not one: rewriting identical text counts as a change for the query, so it re-runs
  // instead of re-validating.
  EXPECT_EQ(Counted<TextLength>::runs, 2);

  db.upsert_source_file("/p/a.sql", "select 1", "/q");
  EXPECT_EQ(db.revision(), before + 3);  // text, then the new root
  EXPECT_EQ(*db.project_root(file), "/q");
}

// The first write of each field is High; a second write of a text lowers it to Low. A root
// rewritten with the same value stays High.
TEST(DatabaseFiles, TextsAreHighUntilWrittenAgain) {
  TempTree tree;
  Database db;
  const SourceFile file = db.upsert_source_file("/p/a.sql", "select 1", "/p");
  const ProjectInput project = upsert_project_from_disk(db, tree.root(), "sources: {}\n");
  EXPECT_EQ(inc::durability<SourceFileFields::text>(db, file), inc::Durability::High);
  EXPECT_EQ(inc::durability<ProjectInputFields::quilm_yml_text>(db, project), inc::Durability::High);
  // The sources text is Low from the start: its readers on the models' side are firewalls.
  EXPECT_EQ(inc::durability<ProjectInputFields::sources_yaml>(db, project), inc::Durability::Low);
  db.upsert_source_file("/p/a.sql", "select 2", "/p");
  upsert_project_from_disk(db, tree.root(), "sources: {}\n");
  // The text was set again, so it drops to Low, while the root, given the same "/p", is not set
  // again and keeps High.
  EXPECT_EQ(inc::durability<SourceFileFields::text>(db, file), inc::Durability::Low);
  EXPECT_EQ(inc::durability<SourceFileFields::project_root>(db, file), inc::Durability::High);
  EXPECT_EQ(inc::durability<ProjectInputFields::sources_yaml>(db, project), inc::Durability::Low);
}

// "::m" marks a section path; it is erased by its exact text while the plain file stays
// registered.
TEST(DatabaseFiles, EraseForgetsThePathAndGivesTheRecordBack) {
  Database db;
  const SourceFile kept = db.upsert_source_file("/p/a.sql", "select 1", "/p");
  const SourceFile gone = db.upsert_source_file("/p/a.sql::m", "select 22", "/p");
  EXPECT_EQ(*inc::fetch<TextLength>(db, gone), 9u);
  const std::size_t memos = db.stats().memos;

  EXPECT_TRUE(db.erase_source_file("/p/a.sql::m"));
  // A second erase of the same path finds nothing and returns false.
  EXPECT_FALSE(db.erase_source_file("/p/a.sql::m"));
  EXPECT_FALSE(db.find_source_file("/p/a.sql::m"));
  // Erasing drops the memo TextLength kept for the file, and the input count falls to the one
  // remaining file.
  EXPECT_EQ(db.stats().memos, memos - 1);
  EXPECT_EQ(db.stats().inputs, 1u);
  // The next file may take the released record; it starts afresh.
  const SourceFile next = db.upsert_source_file("/p/b.sql", "x", "/p");
  // One, not the old memo's 9: a reused record carries nothing over from the erased file.
  EXPECT_EQ(*inc::fetch<TextLength>(db, next), 1u);
  EXPECT_EQ(*db.text(kept), "select 1");
}

// The setter must not block on a snapshot held by its own thread; the snapshot then reads the new
// text, 10 characters.
TEST(DatabaseFiles, SetterWhileASnapshotLivesOnTheSameThreadDoesNotWait) {
  Database db;
  const SourceFile file = db.upsert_source_file("/p/a.sql", "select 1", "");
  const Database snapshot = db.clone();
  EXPECT_EQ(*inc::fetch<TextLength>(snapshot, file), 8u);

  db.upsert_source_file("/p/a.sql", "select 100", "");
  EXPECT_EQ(*inc::fetch<TextLength>(snapshot, file), 10u);
}

// With no quilm.yml on disk the configuration text is empty; the sources text is taken from the
// argument, not from disk.
TEST(DatabaseProjects, QuilmYmlIsReadOnEveryUpsert) {
  TempTree tree;
  Database db;
  const ProjectInput project = upsert_project_from_disk(db, tree.root(), "sources: 1");
  EXPECT_EQ(db.find_project(tree.root()), project);
  EXPECT_EQ(*db.root(project), tree.root());
  EXPECT_EQ(*db.quilm_yml_text(project), "");

  tree.file("quilm.yml", "name: shop\n");
  // The same root returns the same project handle, and both texts are replaced by what this call
  // reads.
  EXPECT_EQ(upsert_project_from_disk(db, tree.root(), "sources: 2"), project);
  EXPECT_EQ(*db.sources_yaml(project), "sources: 2");
  EXPECT_EQ(*db.quilm_yml_text(project), "name: shop\n");
}

// quilm.yaml is used only when quilm.yml is missing. An unreadable quilm.yml, or a directory of
// that name, gives empty text and does not fall back to quilm.yaml.
TEST(DatabaseProjects, ConfigurationTextIsAReadableQuilmYmlOrElseAQuilmYamlAlone) {
  struct Case {
    const char* file;
    std::string content;
    std::string expected;
    const char* quilm_yaml = nullptr;  // also written beside it when set
  };
  const std::vector<Case> cases = {
      {"quilm.yml", "name: shop\n", "name: shop\n"},
      {"quilm.yaml", "name: shop\n", "name: shop\n"},  // the configuration loader's fallback
      {"quilm.yml", "name: a\n", "name: a\n", "name: b\n"},
      {"quilm.yml", "name: \xff\xfe\n", ""},
      {"quilm.yml", "name: \xff\xfe\n", "",
       "name: b\n"},                 // an unreadable quilm.yml is not replaced
      {"quilm.yml/nested", "", ""},  // a directory named quilm.yml
  };
  for (const Case& c : cases) {
    // The parentheses turn ":" plus content into a std::string first; adding the file name and ":"
    // first would add two const char pointers.
    SCOPED_TRACE(c.file + (":" + c.content));
    TempTree tree;
    tree.file(c.file, c.content);
    if (c.quilm_yaml) tree.file("quilm.yaml", c.quilm_yaml);
    Database db;
    EXPECT_EQ(*db.quilm_yml_text(upsert_project_from_disk(db, tree.root(), "")), c.expected);
  }
}

// The snapshot is cloned before any workspace exists, yet it sees the one set later. A second
// set_workspace keeps the handle and replaces both lists.
TEST(DatabaseWorkspace, AbsentUntilSetThenReplaced) {
  Database db;
  const Database snapshot = db.clone();
  EXPECT_FALSE(db.workspace());

  const SourceFile a = db.upsert_source_file("/p/a.sql", "", "/p");
  const SourceFile b = db.upsert_source_file("/p/b.sql", "", "/p");
  // The root need not exist: the project is still registered and can go into the workspace.
  const ProjectInput p = upsert_project_from_disk(db, "/nonexistent/p", "");
  db.set_workspace({a, b}, {p});
  const std::optional<Workspace> workspace = snapshot.workspace();
  ASSERT_TRUE(workspace);
  EXPECT_EQ(*db.files(*workspace), (std::vector<SourceFile>{a, b}));
  EXPECT_EQ(*db.projects(*workspace), std::vector<ProjectInput>{p});

  db.set_workspace({b}, {});
  EXPECT_EQ(db.workspace(), workspace);
  EXPECT_EQ(*db.files(*workspace), std::vector<SourceFile>{b});
  EXPECT_TRUE(db.projects(*workspace)->empty());
}

// Builds a Diagnostic with only its message and code set; everything else keeps its default.
Diagnostic diagnostic(std::string message, DiagnosticCode code = DiagnosticCode::None) {
  Diagnostic d;
  d.message = std::move(message);
  d.code = code;
  return d;
}

// A diagnostic of the file's text, pushed by a query that several checks read.
struct FileNote : DatabaseQuery<SourceFile, inc::Unit> {
  // The push belongs to this query's memo, so a check that reads it, once or twice, lists the note
  // once, after its own pushes.
  static Value compute(const Database& db, SourceFile file) {
    push_diagnostic(diagnostic("note " + *db.text(file)));
    return {};
  }
};

// Pushes two diagnostics around two fetches of the same FileNote; the test expects "file 1", "file
// 2", then one "note a".
struct CheckFile : DatabaseQuery<CheckFileDiagnosticsArgs, inc::Unit> {
  static Value compute(const Database& db, CheckFileDiagnosticsArgs args) {
    // The interned args unpack into the file and the workspace; only the file is read.
    const auto& [file, workspace] = db.fields(args);
    push_diagnostic(diagnostic("file 1"));
    inc::fetch<FileNote>(db, file);
    inc::fetch<FileNote>(db, file);
    push_diagnostic(diagnostic("file 2", DiagnosticCode::ParseError));
    return {};
  }
};

// Shares FileNote with CheckFile, so both checks list the same note.
struct CheckTypes : DatabaseQuery<CheckTypeDiagnosticsArgs, inc::Unit> {
  static Value compute(const Database& db, CheckTypeDiagnosticsArgs args) {
    inc::fetch<FileNote>(db, std::get<0>(db.fields(args)));
    push_diagnostic(diagnostic("types"));
    return {};
  }
};

std::vector<std::string> messages(const std::vector<Diagnostic>& list) {
  std::vector<std::string> out;
  for (const Diagnostic& d : list) out.push_back(d.message);
  return out;
}

// Interning equal arguments gives the same handle, so both checks' memos are keyed by one value
// per argument tuple.
TEST(DatabaseDiagnostics, SharedPushesAreListedOnceForEachCheck) {
  Database db;
  const SourceFile file = db.upsert_source_file("/p/a.sql", "a", "/p");
  const SourceFile other = db.upsert_source_file("/p/b.sql", "b", "/p");
  db.set_workspace({file, other}, {});
  const Workspace workspace = *db.workspace();
  const auto file_args = db.intern<CheckFileDiagnosticsArgs>(file, workspace);
  const auto type_args = db.intern<CheckTypeDiagnosticsArgs>(file, workspace);
  EXPECT_EQ(db.intern<CheckFileDiagnosticsArgs>(file, workspace), file_args);

  const Database snapshot = db.clone();
  // Read on a snapshot: the accumulated list comes from a clone as well as from the database
  // itself.
  const std::vector<Diagnostic> file_list =
      clone_accumulated_diagnostics(accumulated_diagnostics<CheckFile>(snapshot, file_args));
  EXPECT_EQ(messages(file_list), (std::vector<std::string>{"file 1", "file 2", "note a"}));
  EXPECT_EQ(file_list[1].code, DiagnosticCode::ParseError);
  EXPECT_EQ(messages(clone_accumulated_diagnostics(
                accumulated_diagnostics<CheckTypes>(snapshot, type_args))),
            (std::vector<std::string>{"types", "note a"}));

  // Kept while only re-validated, replaced once the note's input changes.
  db.upsert_source_file("/p/b.sql", "b2", "/p");
  // Editing b.sql, which no check reads, leaves the lists unchanged; editing a.sql re-runs
  // FileNote, and its note becomes "note a2".
  EXPECT_EQ(
      messages(clone_accumulated_diagnostics(accumulated_diagnostics<CheckFile>(db, file_args))),
      (std::vector<std::string>{"file 1", "file 2", "note a"}));
  db.upsert_source_file("/p/a.sql", "a2", "/p");
  EXPECT_EQ(
      messages(clone_accumulated_diagnostics(accumulated_diagnostics<CheckTypes>(db, type_args))),
      (std::vector<std::string>{"types", "note a2"}));
}

// A diagnostic, then the file's parse errors as one entry, then another diagnostic.
struct CheckWithParseErrors : DatabaseQuery<CheckFileDiagnosticsArgs, inc::Unit> {
  // The whole parse is pushed as one entry, and its errors are formed only when read.
  static Value compute(const Database& db, CheckFileDiagnosticsArgs args) {
    const SourceFile file = std::get<0>(db.fields(args));
    push_diagnostic(diagnostic("before"));
    push_parse_errors(std::make_shared<const parser::Parse>(parser::parse_source(*db.text(file))));
    push_diagnostic(diagnostic("after"));
    return {};
  }
};

// Parse errors become diagnostics when read, each as the parser words it, with its range over the
// file's text; a limited read forms the first ones only and counts the others.
TEST(DatabaseDiagnostics, ParseErrorsAreFormedWhenReadAndOnlyUpToTheLimit) {
  // Trace: "SELECT 1;\n" is bytes 0 to 9 and the é takes 10 and 11, so the second error's
  // semicolon sits at 12 to 13.
  Database db;
  const SourceFile file =
      db.upsert_source_file("/p/a.sql", "SELECT 1;\n\u00e9;\nSELECT 2;\n", "/p");
  db.set_workspace({file}, {});
  const DiagnosticList list = accumulated_diagnostics<CheckWithParseErrors>(
      db, db.intern<CheckFileDiagnosticsArgs>(file, *db.workspace()));
  // Three entries (before, the parse, after), but five diagnostics, because the parse contributes
  // three errors.
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(diagnostic_count(list), 5u);

  const std::vector<Diagnostic> all = clone_accumulated_diagnostics(list);
  const std::string semicolon = "Unexpected character: ';'";
  EXPECT_EQ(messages(all),
            (std::vector<std::string>{"before", semicolon, semicolon, semicolon, "after"}));
  EXPECT_EQ(all[2].range, (DiagnosticRange{12, 13}));  // after the two-byte character
  EXPECT_EQ(all[2].code, DiagnosticCode::ParseError);
  EXPECT_EQ(all[2].severity, Severity::Error);

  std::vector<Diagnostic> first;
  // The limit caps the output vector's total size. Three of the five fit, and the two left out are
  // returned; on the second call the vector already holds three, so all five are left out.
  EXPECT_EQ(append_diagnostics(list, first, 3), 2u);
  EXPECT_EQ(messages(first), (std::vector<std::string>{"before", semicolon, semicolon}));
  EXPECT_EQ(append_diagnostics(list, first, 3), 5u);  // full already
}

// Only a running query may push; a push outside one throws.
TEST(DatabaseDiagnostics, PushOutsideAQueryIsAnInvariantViolation) {
  EXPECT_THROW(push_diagnostic(Diagnostic{}), inc::InvariantViolation);
}

// Names are the enumerators in lower-case words joined by hyphens. KindMismatch's numeric value is
// pinned, so renumbering the enum fails here, and None has no name.
TEST(DiagnosticCodes, NamesFollowTheCodeBytes) {
  const std::vector<std::pair<DiagnosticCode, const char*>> cases = {
      {DiagnosticCode::ParseError, "parse-error"},
      {DiagnosticCode::YamlParseError, "yaml-parse-error"},
      {DiagnosticCode::SourceTypeError, "source-type-error"},
      {DiagnosticCode::DuplicateParameterName, "duplicate-parameter-name"},
      {DiagnosticCode::UnknownQuilmFn, "unknown-quilm-fn"},
      {DiagnosticCode::UnknownContext, "unknown-context"},
      {DiagnosticCode::CteCycle, "cte-cycle"},
      {DiagnosticCode::FunctionCallCycle, "function-call-cycle"},
      {DiagnosticCode::ProvenanceMismatch, "provenance-mismatch"},
      {DiagnosticCode::KindMismatch, "kind-mismatch"},
      {DiagnosticCode::MissingSeedSidecar, "missing-seed-sidecar"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(diagnostic_code_name(code), name);
  EXPECT_EQ(static_cast<int>(DiagnosticCode::KindMismatch), 45);
  EXPECT_EQ(diagnostic_code_name(DiagnosticCode::None), std::nullopt);
}

}  // namespace
}  // namespace quilm::db
