// The indexes built per run of the workspace's files (model paths, the files that define functions):
// after files are added, removed and renamed across runs, and appended one by one until short runs
// at the end make a whole one, one database that kept its memos answers as a database built afresh
// from the final list does.
#include "db/file_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/function_queries.hpp"
#include "db/path_resolution.hpp"

namespace quilm::db {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = "/p";

struct Listed {
  fs::path path;
  std::string text;
};
using List = std::vector<Listed>;

// Registers the list in `db` (forgetting the files it no longer holds) and sets the workspace to it.
void register_list(Database& db, const List& list, const List& before) {
  for (const Listed& gone : before) {
    const bool kept = std::any_of(list.begin(), list.end(),
                                  [&](const Listed& file) { return file.path == gone.path; });
    if (!kept) db.erase_source_file(gone.path);
  }
  std::vector<SourceFile> files;
  for (const Listed& file : list) files.push_back(db.upsert_source_file(file.path, file.text, kRoot));
  db.set_workspace(std::move(files), {db.upsert_project(kRoot, "", "")});
}

// What the indexes answer, by paths: the file each probed dotted path resolves to, the files that
// define functions in their order, and the file each function name resolves to.
struct Answers {
  std::map<std::string, std::string> models;
  std::vector<std::string> function_files;
  std::map<std::string, std::string> functions;
};

Answers answers(const Database& db, const std::vector<std::vector<std::string>>& probes) {
  const Workspace workspace = *db.workspace();
  Answers out;
  for (const std::vector<std::string>& segments : probes) {
    std::string key;
    for (const std::string& segment : segments) key += "." + segment;
    const std::optional<ResolvedPath> resolved = resolve_quilm_path(db, workspace, kRoot, segments);
    out.models[key] = resolved && resolved->file ? db.path(*resolved->file)->string() : "none";
  }
  for (SourceFile file : *inc::fetch<FunctionFilesByPath>(db, workspace))
    out.function_files.push_back(db.path(file)->string());
  for (const auto& [name, file] : *inc::fetch<FunctionFileIndexQuery>(db, workspace))
    out.functions[name] = db.path(file)->string();
  return out;
}

fs::path model_path(std::size_t i) { return kRoot / "models" / ("m" + std::to_string(i) + ".sql"); }

TEST(WorkspaceRuns, IndexesKeptAcrossChangesAnswerAsOnesBuiltAfresh) {
  // Three runs and a few files more; a function file late in the list sorts first by path.
  List initial;
  for (std::size_t i = 0; i < 3 * kWorkspaceRun + 3; ++i)
    initial.push_back({model_path(i), "SELECT " + std::to_string(i) + " AS id"});
  initial.push_back({kRoot / "a_functions.sql", "quilm.define f(x) AS (x + 1)"});
  initial.push_back({kRoot / "z_functions.sql", "quilm.define f(x) AS (x + 2)\n"
                                                "quilm.define g(x) AS (x)"});

  auto without = [](List list, const fs::path& path) {
    std::erase_if(list, [&](const Listed& file) { return file.path == path; });
    return list;
  };
  auto with = [](List list, Listed file) {
    list.push_back(std::move(file));
    return list;
  };
  struct Case {
    std::string name;
    std::function<List(List)> change;
  };
  std::vector<Case> cases = {
      {"a model added at the end", [&](List l) { return with(l, {kRoot / "models/late.sql", "SELECT 1"}); }},
      {"a file of the first run removed (every later run shifts)",
       [&](List l) { return without(l, model_path(3)); }},
      {"a model renamed: it leaves its run and comes back at the end",
       [&](List l) {
         return with(without(l, model_path(kWorkspaceRun + 1)),
                     {kRoot / "models/renamed.sql", "SELECT 1 AS id"});
       }},
      {"a second file of an indexed path added later: the earlier keeps it",
       [&](List l) { return with(l, {kRoot / "models/m5.py", "SELECT 5 AS id"}); }},
      {"the earlier one removed: the later one answers",
       [&](List l) { return without(l, model_path(5)); }},
      {"the function file that sorts first removed",
       [&](List l) { return without(l, kRoot / "a_functions.sql"); }},
      {"a function file added at the end, sorting before the others",
       [&](List l) { return with(l, {kRoot / "0_functions.sql", "quilm.define g(x) AS (x * 2)"}); }},
      {"a whole run's models removed",
       [&](List l) {
         for (std::size_t i = 2 * kWorkspaceRun; i < 3 * kWorkspaceRun; ++i)
           l = without(l, model_path(i));
         return l;
       }},
  };
  // One by one, as an editor opens new documents: the short runs after the last whole run fill and
  // become a whole run; a function file and a second file of an earlier path come among them.
  for (std::size_t i = 0; i < kWorkspaceRun + kWorkspaceTailRun + 3; ++i) {
    Listed appended{kRoot / "models" / "new" / ("n" + std::to_string(i) + ".sql"), "SELECT 1 AS id"};
    if (i == 9) appended = {kRoot / "00_functions.sql", "quilm.define g(x) AS (x - 1)"};
    if (i == kWorkspaceTailRun + 1) appended = {kRoot / "models/new/n3.py", "SELECT 3 AS id"};
    cases.push_back({"appended one by one, file " + std::to_string(i),
                     [appended, &with](List l) { return with(l, appended); }});
  }
  cases.push_back({"a file of the appended ones removed",
                   [&](List l) { return without(l, kRoot / "models/new/n3.sql"); }});

  std::vector<std::vector<std::string>> probes = {{"models", "late"}, {"models", "renamed"},
                                                  {"models", "m5"}, {"a_functions"}};
  for (std::size_t i = 0; i < 3 * kWorkspaceRun + 3; i += 7)
    probes.push_back({"models", "m" + std::to_string(i)});
  probes.push_back({"models", "m" + std::to_string(kWorkspaceRun + 1)});
  probes.push_back({"models", "m" + std::to_string(2 * kWorkspaceRun + 6)});
  for (std::size_t i = 0; i < kWorkspaceRun + kWorkspaceTailRun + 3; i += 5)
    probes.push_back({"models", "new", "n" + std::to_string(i)});
  probes.push_back({"models", "new", "n3"});
  const std::string last_appended = "n" + std::to_string(kWorkspaceRun + kWorkspaceTailRun + 2);
  probes.push_back({"models", "new", last_appended});

  Database kept;
  List list = initial;
  register_list(kept, list, {});
  answers(kept, probes);  // every index built once, to be kept from here on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List changed = c.change(list);
    register_list(kept, changed, list);
    list = std::move(changed);
    Database fresh;
    register_list(fresh, list, {});
    const Answers got = answers(kept, probes);
    const Answers want = answers(fresh, probes);
    EXPECT_EQ(got.models, want.models);
    EXPECT_EQ(got.function_files, want.function_files);
    EXPECT_EQ(got.functions, want.functions);
  }
  // The cases did change the answers: the renamed model resolves, the removed ones do not.
  const Answers last = answers(kept, probes);
  EXPECT_EQ(last.models.at(".models.renamed"), "/p/models/renamed.sql");
  EXPECT_EQ(last.models.at(".models.m5"), "/p/models/m5.py");
  EXPECT_EQ(last.models.at(".models.m" + std::to_string(kWorkspaceRun + 1)), "none");
  EXPECT_EQ(last.models.at(".models.m" + std::to_string(2 * kWorkspaceRun + 6)), "none");
  EXPECT_EQ(last.functions.at("g"), "/p/00_functions.sql");
  EXPECT_EQ(last.models.at(".models.new.n3"), "/p/models/new/n3.py");
  EXPECT_EQ(last.models.at(".models.new.n" + std::to_string(kWorkspaceRun + 7)),
            "/p/models/new/n" + std::to_string(kWorkspaceRun + 7) + ".sql");
  EXPECT_EQ(last.models.at(".models.new." + last_appended), "/p/models/new/" + last_appended + ".sql");
}

}  // namespace
}  // namespace quilm::db
