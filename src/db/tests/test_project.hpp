// A small project for the tests of the queries that span files: its configuration, sources file,
// seeds and source YAML files on disk (read from there when first asked), and model files
// registered in a database with the project as the workspace's only one. Models live under
// `src/models/` with `paths: [src]`, so model `orders` is `quilm.models.orders`.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/tests/temp_tree.hpp"
#include "db/database.hpp"
#include "db/tests/project_on_disk.hpp"

namespace quilm::db::test_support {

inline constexpr const char* kConfig =
    "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n";

class TestProject {
 public:
  // `disk` holds the files written below the root before anything is read (seed CSV files,
  // sidecars, source YAML files), by their paths relative to it.
  explicit TestProject(const std::string& sources_yml = "",
                       const std::map<std::string, std::string>& disk = {},
                       const std::string& quilm_yml = kConfig) {
    tree_.file("quilm.yml", quilm_yml);
    for (const auto& [relative, content] : disk) tree_.file(relative, content);
    project_ = upsert_project_from_disk(db_, tree_.root(), sources_yml);
    db_.set_workspace({}, {project_});
  }

  // Registers (or changes) the file at `relative` below the root; new files join the workspace
  // after the others.
  SourceFile file(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = tree_.root() / relative;
    const bool known = db_.find_source_file(path).has_value();
    const SourceFile registered = db_.upsert_source_file(path, text, tree_.root());
    if (!known) {
      files_.push_back(registered);
      db_.set_workspace(files_, {project_});
    }
    return registered;
  }
  SourceFile model(const std::string& name, const std::string& text) {
    return file("src/models/" + name + ".sql", text);
  }

  Database& db() { return db_; }
  Workspace workspace() const { return *db_.workspace(); }
  ProjectInput project() const { return project_; }
  const std::filesystem::path& root() const { return tree_.root(); }

 private:
  quilm::test_support::TempTree tree_;
  Database db_;
  ProjectInput project_ = ProjectInput::from_index(0);
  std::vector<SourceFile> files_;
};

}  // namespace quilm::db::test_support
