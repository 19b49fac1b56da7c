#include "lsp/server_state.hpp"

namespace quilm::lsp {
namespace {

template <class T>
Locked<T> make_locked() {
  return std::make_shared<runtime::Guarded<T>>();
}

}  // namespace

std::shared_ptr<ServerState> server_state_new(lspfw::Client client) {
  auto state = std::make_shared<ServerState>();
  state->client = std::move(client);
  state->db = make_locked<db::Database>();
  state->known_files = make_locked<analysis::KnownFiles>();
  state->load_report = make_locked<std::optional<LoadReport>>();
  state->python_origins = make_locked<PathMap<PythonModelOrigin>>();
  state->python_cache = make_locked<analysis::PythonCaches>();
  state->python_diagnostics = make_locked<PathMap<std::vector<python::PythonModelError>>>();
  state->project_roots = make_locked<std::vector<std::filesystem::path>>();
  state->workspace_folders = make_locked<std::vector<std::filesystem::path>>();
  state->file_segments = make_locked<FileSegments>();
  state->python_generations = make_locked<PathMap<std::uint64_t>>();
  state->edit_generations = make_locked<PathMap<std::uint64_t>>();
  return state;
}

asio::awaitable<db::Database> db_handle(ServerState& state) {
  auto db = co_await state.db->lock();
  co_return db->clone();
}

asio::awaitable<std::uint64_t> edit_generation(ServerState& state,
                                               const std::filesystem::path& path) {
  auto generations = co_await state.edit_generations->lock();
  auto found = generations->find(path);
  co_return found == generations->end() ? 0 : found->second;
}

}  // namespace quilm::lsp
