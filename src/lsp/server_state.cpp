/*
 * Builds the shared server state and the small operations on it. Creation gives each guarded field
 * its own new lock and points `self` back at the state. Handles and the evaluation stopper come
 * from the host. A document's version goes both to the handler thread's map and to the board the
 * workers read, which copies its map at most once per change. Edit numbers are read under their
 * own lock, or after first queuing behind `host`.
 */
#include "lsp/server_state.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/evaluation.hpp"

namespace quilm::lsp {
namespace {

// Each guarded field starts as a default-constructed value behind a lock of its own, held by
// shared pointer.
template <class T>
Locked<T> make_locked() {
  return std::make_shared<runtime::Guarded<T>>();
}

}  // namespace

std::shared_ptr<ServerState> server_state_new(lspfw::Client client) {
  auto state = std::make_shared<ServerState>();
  // Weak, so the state does not own itself; tasks on workers can lock it only while the state
  // still lives.
  state->self = state;
  state->client = std::move(client);
  state->host = make_locked<analysis::AnalysisHost>();
  state->load_report = make_locked<std::optional<LoadReport>>();
  state->edit_generations = make_locked<PathMap<std::uint64_t>>();
  state->open_documents = make_locked<std::map<std::filesystem::path, OpenDocument>>();
  return state;
}

asio::awaitable<analysis::AnalysisHandle> analysis_handle(ServerState& state) {
  auto host = co_await state.host->lock();
  co_return host->handle(state.position_encoding.load());
}

std::function<void()> evaluation_stopper(ServerState& state) {
  // try_lock().value() throws if the host is held at that moment, hence the rule to call this
  // before any handler runs.
  return state.host->try_lock().value()->evaluation_stopper();
}

std::shared_ptr<const PathMap<std::int32_t>> VersionBoard::read() const {
  const std::lock_guard lock(mutex_);
  // After a post `read_` is empty, so the first read copies the map and later reads share that
  // copy until the next post. A reader keeps an older copy alive through its own pointer.
  if (!read_) read_ = std::make_shared<const PathMap<std::int32_t>>(versions_);
  return read_;
}

void VersionBoard::post(const std::filesystem::path& path, std::optional<std::int32_t> version) {
  const std::lock_guard lock(mutex_);
  if (version) {
    versions_.insert_or_assign(path, *version);
  } else {
    versions_.erase(path);
  }
  read_.reset();
}

void set_document_version(ServerState& state, const std::filesystem::path& path,
                          std::optional<std::int32_t> version) {
  if (version) {
    state.document_versions[path] = *version;
  } else {
    state.document_versions.erase(path);
  }
  // Both stores go together: the handler thread reads `document_versions`, the workers the board.
  state.version_board->post(path, version);
}

asio::awaitable<std::uint64_t> edit_generation(ServerState& state,
                                               const std::filesystem::path& path) {
  auto generations = co_await state.edit_generations->lock();
  auto found = generations->find(path);
  // A path with no recorded edit reads 0.
  co_return found == generations->end() ? 0 : found->second;
}

asio::awaitable<std::uint64_t> edit_generation_in_order(ServerState& state,
                                                        const std::filesystem::path& path) {
  // The host guard stays held across the inner wait, keeping the lock order: `host` before
  // `edit_generations`.
  auto host = co_await state.host->lock();
  co_return co_await edit_generation(state, path);
}

void content_modified() {
  throw lspfw::RequestFailure(
      lspfw::ResponseError{lspfw::error_code::kContentModified, "Content modified", std::nullopt});
}

}  // namespace quilm::lsp
