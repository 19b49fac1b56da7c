#include "lsp/document_sync.hpp"

#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "lsp/documents.hpp"
#include "lsp/publish.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

enum class Opening { Open, Change };

// The sources text of a project found by walking up from an opened file; conflicts and read
// failures give the empty text without a report.
std::string sources_yaml_of(const fs::path& root) {
  auto found = core::find_yml_or_yaml(root, "sources");
  if (!found || !found.value()) return {};
  auto text = core::read_file_utf8(*found.value());
  return text ? std::move(text).value() : std::string();
}

// An opened file below no known project: the project it lies in, registered and remembered, if any.
asio::awaitable<std::optional<fs::path>> adopt_enclosing_project(ServerState& state,
                                                                 db::Database& db,
                                                                 const fs::path& path) {
  std::optional<fs::path> root = core::enclosing_project_root(path);
  if (!root) co_return std::nullopt;
  auto roots = co_await state.project_roots->lock();
  if (std::find(roots->begin(), roots->end(), *root) == roots->end()) {
    roots->push_back(*root);
    db.upsert_project(*root, sources_yaml_of(*root));
  }
  co_return root;
}

// Adds the newly registered paths to the known files and drops the sections that vanished; the
// `Workspace` is set again only when the list changed.
asio::awaitable<void> update_known_files(ServerState& state, db::Database& db,
                                         const FileRegistration& registration,
                                         const std::vector<fs::path>& roots) {
  auto known = co_await state.known_files->lock();
  bool changed = false;
  for (const fs::path& vanished : registration.vanished)
    changed |= std::erase(*known, vanished) > 0;
  for (const fs::path& path : registration.registered) {
    if (std::find(known->begin(), known->end(), path) != known->end()) continue;
    known->push_back(path);
    changed = true;
  }
  if (changed) set_workspace_from(db, *known, roots);
}

asio::awaitable<std::vector<fs::path>> copy_project_roots(ServerState& state) {
  auto roots = co_await state.project_roots->lock();
  co_return *roots;
}

asio::awaitable<void> store_sql_file(ServerState& state, const fs::path& path,
                                     const std::string& text, Opening opening) {
  auto database = co_await state.db->lock();
  std::vector<fs::path> roots = co_await copy_project_roots(state);
  if (opening == Opening::Open && !core::owning_project_root(path, roots)) {
    if (std::optional<fs::path> root = co_await adopt_enclosing_project(state, *database, path)) {
      roots.push_back(*root);
    }
  }
  const fs::path root = core::owning_project_root(path, roots).value_or(fs::path());
  FileRegistration registration = co_await update_file_models(state, *database, path, text, root);
  co_await update_known_files(state, *database, registration, roots);
}

// A file that is neither SQL nor Python: stored whole, but not made part of the workspace.
asio::awaitable<void> store_other_file(ServerState& state, const fs::path& path, std::string text) {
  auto database = co_await state.db->lock();
  const std::vector<fs::path> roots = co_await copy_project_roots(state);
  database->upsert_source_file(path, std::move(text),
                               core::owning_project_root(path, roots).value_or(fs::path()));
}

asio::awaitable<void> synchronise(ServerState& state, const std::string& uri, std::string text,
                                  Opening opening) {
  const std::optional<fs::path> path = co_await uri_to_path(state, uri);
  if (!path) co_return;
  if (core::is_sources_yaml_file(*path)) {
    const fs::path project = path->parent_path();
    if (project.empty()) co_return;
    {
      auto database = co_await state.db->lock();
      database->upsert_project(project, std::move(text));
    }
    co_await refresh_all_diagnostics(state);
    co_return;
  }
  const std::string extension = path->extension().string();
  if (extension == ".py") co_return;  // the file watcher's matter
  if (extension == ".sql") {
    co_await store_sql_file(state, *path, text, opening);
  } else {
    co_await store_other_file(state, *path, std::move(text));
  }
  co_await publish_file_diagnostics(state, uri);
}

}  // namespace

asio::awaitable<void> did_open(ServerState& state, lspfw::DidOpenTextDocumentParams params) {
  co_await synchronise(state, params.text_document.uri, std::move(params.text_document.text),
                       Opening::Open);
}

asio::awaitable<void> did_change(ServerState& state, lspfw::DidChangeTextDocumentParams params) {
  if (params.content_changes.empty()) {
    (void)co_await uri_to_path(state,
                               params.text_document.uri);  // a non-file URI is still reported
    co_return;
  }
  co_await synchronise(state, params.text_document.uri,
                       std::move(params.content_changes.front().text), Opening::Change);
}

}  // namespace quilm::lsp
