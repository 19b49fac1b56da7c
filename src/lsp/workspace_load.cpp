#include "lsp/workspace_load.hpp"

#include "analysis/workspace_load.hpp"
#include "lspfw/uri.hpp"
#include "runtime/runtime.hpp"
#include "runtime/storage_access.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <utility>

namespace quilm::lsp {
namespace {

// Hands what the load found to the server state, one field at a time.
asio::awaitable<void> store_load(ServerState& state, analysis::WorkspaceLoad& load) {
  {
    auto file_segments = co_await state.file_segments->lock();
    for (auto& [host, segments] : load.file_segments) (*file_segments)[host] = std::move(segments);
  }
  if (!load.python_caches.empty()) {
    auto caches = co_await state.python_cache->lock();
    for (auto& [root, cache] : load.python_caches) (*caches)[root] = std::move(cache);
  }
  if (!load.python_origins.empty()) {
    auto origins = co_await state.python_origins->lock();
    for (auto& [path, origin] : load.python_origins) (*origins)[path] = std::move(origin);
  }
  if (!load.python_errors.empty()) {
    auto diagnostics = co_await state.python_diagnostics->lock();
    for (auto& [path, errors] : load.python_errors) {
      std::vector<python::PythonModelError>& list = (*diagnostics)[path];
      list.insert(list.end(), std::make_move_iterator(errors.begin()),
                  std::make_move_iterator(errors.end()));
    }
  }
  {
    auto known = co_await state.known_files->lock();
    *known = analysis::KnownFiles(std::move(load.known_files));
  }
  auto roots = co_await state.project_roots->lock();
  *roots = std::move(load.project_roots);
}

}  // namespace

asio::awaitable<void> load_workspace(
    ServerState& state, const std::optional<std::vector<lspfw::WorkspaceFolder>>& folders) {
  {
    auto database = co_await state.db->lock();
    inc::WriteAccess access = co_await runtime::write_access(*database);
    database->set_workspace({}, {});
  }
  LoadReport report;
  std::vector<std::filesystem::path> folder_paths;
  if (folders) {
    auto database = co_await state.db->lock();
    analysis::StartJob start_job;
    unsigned helpers = 0;
    if (state.runtime != nullptr) {
      // Files are read on the blocking pool while the handler thread registers them.
      start_job = [&pool = state.runtime->blocking_pool()](std::function<void()> job) {
        asio::post(pool, std::move(job));
      };
      helpers = runtime::usable_processors();
    }
    analysis::WorkspaceLoad load(*database, std::move(start_job), helpers);
    {
      // The whole load is one change: files are read and Python models run under the access,
      // before the editor can have asked anything (`initialize` has not been answered).
      inc::WriteAccess access = co_await runtime::write_access(*database);
      for (const lspfw::WorkspaceFolder& folder : *folders) {
        if (std::optional<std::filesystem::path> path = lspfw::file_uri_to_path(folder.uri)) {
          load.load_folder(*path);
          folder_paths.push_back(*path);
        } else {
          load.report.errors.push_back("Cannot process workspace folder URI: " + folder.uri);
        }
      }
      load.finish();
    }
    co_await store_load(state, load);
    report = std::move(load.report);
    state.warm_up_pending = true;
  }
  {
    auto workspace_folders = co_await state.workspace_folders->lock();
    *workspace_folders = std::move(folder_paths);
  }
  auto load_report = co_await state.load_report->lock();
  *load_report = std::move(report);
}

}  // namespace quilm::lsp
