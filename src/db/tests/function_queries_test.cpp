// The function queries over small files: the signatures of a file, one named signature and body,
// and the file a name resolves to across the workspace, with what makes each run again.
#include "db/function_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/file_queries.hpp"
#include "db/tests/db_test_util.hpp"
#include "db/scope_queries.hpp"

namespace quilm::db {
namespace {

using test_support::Counted;

// Turns a signature list into comparable strings in the list's own order, and appends " (extern)"
// so that an extern f and a defined f stay apart in an expectation.
std::vector<std::string> names_of(const FunctionSigList& signatures) {
  std::vector<std::string> names;
  for (const types::FunctionSig& sig : signatures) {
    names.push_back(sig.name + (sig.is_extern ? " (extern)" : ""));
  }
  return names;
}

// Each case puts one file at the same path into a fresh Database and checks the signature list,
// the lookup of f and f's body range against it. Lookups by name must follow the first definition:
// in "two definitions" the f with body (22) is never the one returned.
TEST(FunctionQueries, SignaturesAndBodiesOfOneFile) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> signatures;   // file order
    std::optional<std::string> body_of_f;  // text of f's body; none when function_body gives none
    bool signature_of_f;
  };
  const std::vector<Case> cases = {
      {"only an extern",
       "quilm.extern f(x INTEGER) -> INTEGER",
       {"f (extern)"},
       std::nullopt,
       true},
      {"two definitions: the first counts",
       "quilm.define f() AS (1)\nquilm.define f() AS (22)",
       {"f", "f"},
       "(1)",
       true},
      {"first definition without a body",
       "quilm.define f() AS\nquilm.define f() AS (2)",
       {"f", "f"},
       std::nullopt,
       true},
      {"with a model and a metadata block",
       "---\nname: m\n---\nquilm.define g() AS (1)\nquilm.define f(a INTEGER) -> INTEGER AS (a + "
       "1)\nSELECT 1",
       {"g", "f"},
       "(a + 1)",
       true},
      {"no definitions", "SELECT quilm.functions.f(1)", {}, std::nullopt, false},
      {"empty", "", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db;
    const SourceFile file = db.upsert_source_file("/p/functions/f.sql", c.text, "/p");
    EXPECT_EQ(names_of(*file_signature_inputs(db, file)), c.signatures);
    // functions_in_file has to give exactly the list that file_signature_inputs gives, in every
    // case.
    EXPECT_EQ(*functions_in_file(db, file), *file_signature_inputs(db, file));
    const auto signature = function_signature(db, file, "f");
    ASSERT_EQ(signature->has_value(), c.signature_of_f);
    // When f has a signature, it must equal the first entry named f in the file's list, because
    // find_if stops at the earliest match.
    if (*signature) {
      const FunctionSigList& all = *file_signature_inputs(db, file);
      EXPECT_EQ(**signature, *std::find_if(all.begin(), all.end(),
                                           [](const auto& sig) { return sig.name == "f"; }));
    }
    const std::optional<BodyRange> body = function_body(db, file, "f");
    // The "first definition without a body" case expects none here although a later f has (2), so
    // a bodied duplicate does not stand in for the first one.
    ASSERT_EQ(body.has_value(), c.body_of_f.has_value());
    if (body) {
      // Only the leading body_of_f->size() characters of the range are compared, so a range
      // running past the closing parenthesis still passes. For "(a + 1)" that is seven characters
      // taken from body->start.
      const std::string body_text = c.text.substr(body->start, body->end - body->start);
      EXPECT_EQ(body_text.substr(0, c.body_of_f->size()), *c.body_of_f);
    }
    // A name absent from the file yields no body and an empty optional signature, never a failed
    // query.
    EXPECT_EQ(function_body(db, file, "missing"), std::nullopt);
    EXPECT_FALSE(function_signature(db, file, "missing")->has_value());
  }
}

TEST(FilesByPath, OrdersAsPathsCompare) {
  const std::vector<std::string> paths = {
      "/p/b/x.sql",
      "/p/a.b/z.sql",
      "/p/a/z.sql",
      "/p/a",
      "/p/a/",
      "/p/a-b/y.sql",
      "/p/m.sql::s1",
      "/p/m.sql",
      "/p/m.sql::a",
      "p/relative.sql",
      "",
      "/",
      "/p//a/z.sql",
      "/p/\xc3\xa9.sql",
      "/p/e.sql",
      "/p/a/z.sql",
      "/p/A.sql",
      "/p/a/./z.sql",
  };
  Database db;
  std::vector<SourceFile> files;
  // Each file gets distinct text, "SELECT i", so repeated paths differ only in which record they
  // name.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A path given again (also with a doubled slash) names the record it named: listed twice.
    files.push_back(db.upsert_source_file(paths[i], "SELECT " + std::to_string(i), "/p"));
  }
  // Reversing makes the workspace list differ from upsert order, so the sort below has real
  // reordering to do.
  std::reverse(files.begin(), files.end());
  db.set_workspace(files, {});

  std::vector<SourceFile> expected = files;
  // A stable sort keeps records that share a path in their workspace order, so the expectation
  // also fixes how ties come out.
  std::stable_sort(expected.begin(), expected.end(),
                   [&](SourceFile a, SourceFile b) { return *db.path(a) < *db.path(b); });
  EXPECT_EQ(sort_files_by_path(db, *db.workspace()), expected);
}

TEST(ResolveFunction, TheFileThatSortsFirstByPathWins) {
  Database db;
  const SourceFile later = db.upsert_source_file("/p/b/x.sql", "quilm.define f() AS (2)", "/p");
  const SourceFile earlier =
      db.upsert_source_file("/p/a/y.sql", "quilm.define h() AS (0)\nquilm.define f() AS (1)", "/p");
  // Component order: "a.b" sorts after "a", although '.' sorts before '/'.
  const SourceFile dotted = db.upsert_source_file("/p/a.b/z.sql", "quilm.define k() AS (1)", "/p");
  const SourceFile slash = db.upsert_source_file("/p/a/z.sql", "quilm.define k() AS (2)", "/p");
  const SourceFile model = db.upsert_source_file("/p/m.sql", "SELECT 1", "/p");
  // Workspace order lists later first, so f resolving to earlier shows that path order decides the
  // winner, not list order.
  db.set_workspace({later, model, dotted, slash, earlier}, {});
  const Workspace workspace = *db.workspace();

  // For h in "quilm.define h() AS (0)", the prefix "quilm.define " has 13 characters, so h's
  // name_range starts at 13.
  auto position_of = [&](const char* name) -> std::string {
    const auto sig = resolve_function(db, workspace, name);
    if (!sig->has_value()) return "none";
    EXPECT_EQ((*sig)->name, name);
    return std::to_string((*sig)->name_range.start);
  };
  EXPECT_EQ(*resolve_function(db, workspace, "f"), function_signature(db, earlier, "f")->value());
  EXPECT_EQ(*resolve_function(db, workspace, "k"), function_signature(db, slash, "k")->value());
  EXPECT_EQ(position_of("h"), "13");
  EXPECT_EQ(position_of("missing"), "none");

  // Edits that leave the answer alone do not run it again; the earlier file losing f moves it.
  const ResolveFunctionArgs key = db.intern<ResolveFunctionArgs>(workspace, std::string("f"));
  // The counter is reset just before the first fetch, so runs counts only the executions triggered
  // from here on.
  Counted<ResolveFunction>::runs = 0;
  inc::fetch<Counted<ResolveFunction>>(db, key);
  db.upsert_source_file("/p/m.sql", "SELECT 2", "/p");
  db.upsert_source_file("/p/b/x.sql", "quilm.define f() AS (3)", "/p");
  inc::fetch<Counted<ResolveFunction>>(db, key);
  // One run means that neither the edit of the model file nor the edit of the losing file's f made
  // the query execute again.
  EXPECT_EQ(Counted<ResolveFunction>::runs, 1);
  // Dropping f from /p/a/y.sql leaves /p/b/x.sql as the only file defining f, so the answer must
  // move to later.
  db.upsert_source_file("/p/a/y.sql", "quilm.define h() AS (0)", "/p");
  EXPECT_EQ(*inc::fetch<Counted<ResolveFunction>>(db, key),
            function_signature(db, later, "f")->value());
}

TEST(ResolveFunction, FirstFileByPathWinsAcrossRunsOfFiles) {
  // Three runs of files and a few more, listed in reverse: the defining files are gathered run by
  // run.
  const std::size_t count = 3 * kWorkspaceRun + 5;
  Database db;
  auto path_of = [](std::size_t i) {
    const std::string number = std::to_string(i);
    // Zero-padding to four digits makes path order match index order, e.g. f0003 before f0010, so
    // the lowest index sorts first.
    return "/p/f" + std::string(4 - number.size(), '0') + number + ".sql";
  };
  std::vector<SourceFile> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back(db.upsert_source_file(path_of(i), "SELECT 1", "/p"));
  }
  // Listing the files in reverse keeps workspace order from coinciding with path order.
  db.set_workspace(std::vector<SourceFile>(files.rbegin(), files.rend()), {});
  const Workspace workspace = *db.workspace();
  auto set_text = [&](std::size_t i, std::string text) {
    db.upsert_source_file(path_of(i), std::move(text), "/p");
  };
  // The position of the file whose f the name resolves to.
  auto resolved = [&]() -> std::string {
    const auto sig = resolve_function(db, workspace, "f");
    if (!sig->has_value()) return "none";
    for (std::size_t i = 0; i < count; ++i) {
      const auto own = function_signature(db, files[i], "f");
      // The texts below put f after zero, one or two newlines, so each file's f has a different
      // name_range and equal signatures identify the defining file.
      if (own->has_value() && **own == **sig) return std::to_string(i);
    }
    return "other";
  };
  // late lies in the third run and middle in the second, so each new definition moves the winner
  // into an earlier run.
  const std::size_t late = 2 * kWorkspaceRun + 3;
  const std::size_t middle = kWorkspaceRun + 1;
  EXPECT_EQ(resolved(), "none");
  set_text(late, "quilm.define f() AS (3)");
  EXPECT_EQ(resolved(), std::to_string(late));
  set_text(middle, "\nquilm.define f() AS (2)");
  EXPECT_EQ(resolved(), std::to_string(middle));
  set_text(0, "\n\nquilm.define f() AS (1)");
  EXPECT_EQ(resolved(), "0");
  // Once f is removed from file 0 and from middle, only late still defines f, so the answer falls
  // back to it.
  set_text(0, "SELECT 1");
  set_text(middle, "SELECT 1");
  EXPECT_EQ(resolved(), std::to_string(late));
}

}  // namespace
}  // namespace quilm::db
