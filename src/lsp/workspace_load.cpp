#include "lsp/workspace_load.hpp"

#include "core/config.hpp"
#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "core/python_models.hpp"
#include "lsp/documents.hpp"
#include "lspfw/uri.hpp"
#include "base/result.hpp"

#include <system_error>
#include <unordered_set>
#include <utility>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& error) {
  return core::os_error(error.value()).message;
}

// Equal for paths that name the same place however they were spelt ("a/./b", "a/b/").
fs::path place_key(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Where a Python model's SQL is registered: beside its `.py` file, named after the model.
fs::path python_model_path(const core::PythonSqlModel& model) {
  fs::path directory = model.python_file.parent_path();
  if (directory.empty()) directory = ".";
  return directory / (model.name + ".sql");
}

// The diagnostic of a failed Python model: on the line of the traceback (0 when it has none).
lspfw::Diagnostic python_error_diagnostic(const core::PythonModelError& error) {
  const std::uint32_t line = error.line && *error.line > 0 ? *error.line - 1 : 0;
  lspfw::Diagnostic diagnostic;
  diagnostic.range = lspfw::Range{{line, 0}, {line, 0}};
  diagnostic.severity = 1;
  diagnostic.source = "quilm-python";
  diagnostic.message = error.message;
  return diagnostic;
}

// The state of one load, while `db` is held.
class Loader {
 public:
  Loader(ServerState& state, db::Database& db) : state_(state), db_(db) {}

  asio::awaitable<void> load_folder(const lspfw::WorkspaceFolder& folder) {
    std::optional<fs::path> path = lspfw::file_uri_to_path(folder.uri);
    if (!path) {
      report.errors.push_back("Cannot process workspace folder URI: " + folder.uri);
      co_return;
    }
    for (const fs::path& root : core::find_project_roots(*path)) {
      if (!seen_roots_.insert(place_key(root)).second) continue;
      co_await load_project(root);
    }
  }

  // Sets the `Workspace` input to what was registered, and hands the lists to the server state.
  asio::awaitable<void> finish() {
    set_workspace_from(db_, known_files_, roots_);
    {
      auto known = co_await state_.known_files->lock();
      *known = std::move(known_files_);
    }
    auto roots = co_await state_.project_roots->lock();
    *roots = std::move(roots_);
  }

  LoadReport report;

 private:
  asio::awaitable<void> load_project(const fs::path& root) {
    if (core::entry_exists(root / "quilm.yml") && core::entry_exists(root / "quilm.yaml")) {
      report.errors.push_back("Both quilm.yml and quilm.yaml exist in " + root.string());
      co_return;
    }
    roots_.push_back(root);
    db_.upsert_project(root, read_sources_yaml(root));
    Result<core::Config, core::LoadError> loaded = core::load_project_config(root);
    const core::Config config = loaded ? std::move(loaded).value() : core::default_config();
    for (const std::string& scan_path : config.paths) {
      const fs::path directory = root / scan_path;
      if (!seen_directories_.insert(place_key(directory)).second) continue;
      co_await load_sql_files(directory, root);
      co_await load_python_models(directory, root, config);
    }
  }

  std::string read_sources_yaml(const fs::path& root) {
    auto found = core::find_yml_or_yaml(root, "sources");
    if (!found) {
      report.warnings.push_back(found.error());
      return {};
    }
    if (!found.value()) return {};
    const fs::path& path = *found.value();
    auto text = core::read_file_utf8(path);
    if (!text) {
      report.warnings.push_back("Failed to read " + path.string() + ": " + text.error().message);
      return {};
    }
    return std::move(text).value();
  }

  // The `.sql` files directly in the directory (no recursion), in listing order.
  asio::awaitable<void> load_sql_files(const fs::path& directory, const fs::path& root) {
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) {
      if (error != std::errc::no_such_file_or_directory) {
        report.errors.push_back("Failed to read " + directory.string() + ": " + error_text(error));
      }
      co_return;
    }
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const fs::path path = entries->path();
      if (path.extension().native() != ".sql") continue;
      auto text = core::read_file_utf8(path);
      if (!text) {
        report.file_warnings.push_back("Failed to read " + path.string() + ": " +
                                       text.error().message);
        continue;
      }
      FileRegistration registration =
          co_await update_file_models(state_, db_, path, text.value(), root);
      add_known(registration.registered);
    }
    if (error) {
      report.file_warnings.push_back("Failed to read directory entry in " + directory.string() +
                                     ": " + error_text(error));
    }
  }

  asio::awaitable<void> load_python_models(const fs::path& directory, const fs::path& root,
                                           const core::Config& config) {
    const std::string context = core::project_context_json(known_files_, config);
    core::PythonModelsResult result;
    {
      auto cache = co_await state_.python_cache->lock();
      *cache = core::load_python_cache(root);
      result = core::run_python_models(directory, root, *cache, context);
    }
    if (!result.models.empty()) {
      auto origins = co_await state_.python_origins->lock();
      for (core::PythonSqlModel& model : result.models) {
        fs::path path = python_model_path(model);
        db_.upsert_source_file(path, std::move(model.sql), root);
        (*origins)[path] = PythonModelOrigin{model.python_file, model.decorator_line};
        add_known({path});
      }
    }
    if (!result.errors.empty()) {
      auto diagnostics = co_await state_.python_diagnostics->lock();
      for (const core::PythonModelError& error : result.errors) {
        (*diagnostics)[error.path].push_back(python_error_diagnostic(error));
        report.file_warnings.push_back("Python model error in " + error.path.string() + ": " +
                                       error.message);
      }
    }
  }

  void add_known(const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
      if (known_set_.insert(path).second) known_files_.push_back(path);
    }
  }

  ServerState& state_;
  db::Database& db_;
  std::vector<fs::path> known_files_;
  std::unordered_set<fs::path, PathHash> known_set_;
  std::vector<fs::path> roots_;
  std::unordered_set<fs::path, PathHash> seen_roots_;
  std::unordered_set<fs::path, PathHash> seen_directories_;
};

}  // namespace

asio::awaitable<void> load_workspace(
    ServerState& state, const std::optional<std::vector<lspfw::WorkspaceFolder>>& folders) {
  {
    auto database = co_await state.db->lock();
    database->set_workspace({}, {});
  }
  LoadReport report;
  if (folders) {
    auto database = co_await state.db->lock();
    Loader loader(state, *database);
    for (const lspfw::WorkspaceFolder& folder : *folders) co_await loader.load_folder(folder);
    co_await loader.finish();
    report = std::move(loader.report);
  }
  auto load_report = co_await state.load_report->lock();
  *load_report = std::move(report);
}

}  // namespace quilm::lsp
