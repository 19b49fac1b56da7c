// Documents as the editor names them (URIs) and as the database keys them (paths): the conversion
// of a document URI, the registration of a SQL file's text either whole or as one virtual file per
// section of a multi-model file ("host::name"), and the section that holds a line of a host file.
#pragma once

#include "db/database.hpp"
#include "lsp/server_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm::lsp {

// The path of a file URI. For any other URI the editor is told "Cannot process non-file URI: {uri}"
// as a warning, and the result is none.
asio::awaitable<std::optional<std::filesystem::path>> uri_to_path(ServerState& state,
                                                                  const std::string& uri);

struct FileRegistration {
  // The paths registered for the file, in order: its own path, or its sections' virtual paths.
  std::vector<std::filesystem::path> registered;
  // Virtual paths of sections that the file's previous registration had and this one has not (a
  // section renamed or removed, or the file no longer multi-model). Their records stay in the
  // database, but they must leave the workspace so that they no longer resolve as models.
  std::vector<std::filesystem::path> vanished;
};

// Registers one SQL file's text in `db` (the caller holds the `db` lock and passes what it guards)
// and records its sections in `file_segments`. A record whose text is unchanged is not written, so
// it starts no revision and keeps its project root.
asio::awaitable<FileRegistration> update_file_models(ServerState& state, db::Database& db,
                                                     const std::filesystem::path& path,
                                                     const std::string& text,
                                                     const std::filesystem::path& project_root);

// The section of a multi-model host file that holds `line`: its virtual path and the line relative
// to the section's start. None for a file without sections or a line before the first section.
asio::awaitable<std::optional<std::pair<std::filesystem::path, std::uint32_t>>> segment_at_position(
    ServerState& state, const std::filesystem::path& host_path, std::uint32_t line);

// Sets the `Workspace` input to the records of these paths and project roots, in order; paths and
// roots without a record are left out.
void set_workspace_from(db::Database& db, const std::vector<std::filesystem::path>& files,
                        const std::vector<std::filesystem::path>& roots);

// The virtual path of a section of a multi-model file: "{host}::{model name}".
std::filesystem::path section_virtual_path(const std::filesystem::path& host_path,
                                           const std::string& model_name);

// Adds `shift` to a line, stopping at the largest line instead of wrapping around.
std::uint32_t shifted_line(std::uint32_t line, std::uint32_t shift);

}  // namespace quilm::lsp
