// The server object: the client handle and the editor-facing state every handler works on, each
// field shared and behind its own async mutex.
//
// Lock order: `db` first, and while it is held at most one other field at a time; `load_report`
// only after `db` is released; publication takes `file_segments` and then `db`, never both.
#pragma once

#include "core/python_models.hpp"
#include "db/database.hpp"
#include "lspfw/client.hpp"
#include "lspfw/protocol.hpp"
#include "base/positions.hpp"
#include "runtime/async_mutex.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quilm::lsp {

struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path);
  }
};

template <class V>
using PathMap = std::unordered_map<std::filesystem::path, V, PathHash>;

// Problems met while loading the workspace, reported by `initialized`.
struct LoadReport {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> file_warnings;
};

// Where a virtual model file produced by a Python model comes from.
struct PythonModelOrigin {
  std::filesystem::path python_file;
  std::uint32_t decorator_line = 0;
};

// One section of a multi-model file.
struct ModelSegment {
  std::filesystem::path virtual_path;
  std::uint32_t start_line = 0;
};

template <class T>
using Locked = std::shared_ptr<runtime::Guarded<T>>;

struct ServerState {
  lspfw::Client client;
  Locked<db::Database> db;
  Locked<std::vector<std::filesystem::path>> known_files;
  Locked<std::optional<LoadReport>> load_report;
  Locked<PathMap<PythonModelOrigin>> python_origins;
  Locked<core::PythonModelCache> python_cache;
  Locked<PathMap<std::vector<lspfw::Diagnostic>>> python_diagnostics;
  Locked<std::vector<std::filesystem::path>> project_roots;
  Locked<PathMap<std::vector<ModelSegment>>> file_segments;
  // The unit of the characters of positions exchanged with the editor: set once by `initialize`
  // (Unicode scalar values when the editor offers "utf-32", else the protocol's UTF-16 code units)
  // and only read afterwards. Everything inside the server counts scalar values.
  std::atomic<PositionEncoding> position_encoding{PositionEncoding::Utf16};
};

std::shared_ptr<ServerState> server_state_new(lspfw::Client client);

// A clone of `db`, taken under its lock, to query outside every lock. Setters never wait for it: a
// query still running on it when an input changes is cancelled (inc::Cancelled).
asio::awaitable<db::Database> db_snapshot(ServerState& state);

}  // namespace quilm::lsp
