#include "lsp/workspace_load.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/host_changes.hpp"
#include "lspfw/uri.hpp"
#include "runtime/runtime.hpp"
#include "runtime/storage_access.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <utility>

namespace quilm::lsp {
asio::awaitable<void> load_workspace(
    ServerState& state, const std::optional<std::vector<lspfw::WorkspaceFolder>>& folders) {
  analysis::WorkspaceFolders change;
  if (folders) {
    for (const lspfw::WorkspaceFolder& folder : *folders) {
      if (std::optional<std::filesystem::path> path = lspfw::file_uri_to_path(folder.uri)) {
        change.folders.emplace_back(std::move(*path));
      } else {
        change.folders.emplace_back("Cannot process workspace folder URI: " + folder.uri);
      }
    }
  }
  if (state.runtime != nullptr) {
    // The reader's helpers read files beside it on the blocking pool.
    change.start_job = [&pool = state.runtime->blocking_pool()](std::function<void()> job) {
      asio::post(pool, std::move(job));
    };
    change.helpers = runtime::usable_processors();
  }
  analysis::ChangeOutcome load;
  {
    auto host = co_await state.host->lock();
    // The whole load is one change, read (files, Python models) on the blocking pool and registered
    // under the access, before the editor can have asked anything (`initialize` has not been
    // answered).
    analysis::Change read =
        co_await read_off_handler_thread(state, host->prepare(std::move(change)));
    const auto access = co_await runtime::write_access(host->storage());
    load = host->apply_change(std::move(read));
  }
  LoadReport report;
  if (folders) {
    report = std::move(*load.report);
    state.warm_up_pending = true;
  }
  auto load_report = co_await state.load_report->lock();
  *load_report = std::move(report);
}

}  // namespace quilm::lsp
