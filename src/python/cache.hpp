// The Python-model cache of one project, kept in `.quilm/python_cache.json` under its root: per
// model file, the SQL models of its last successful run with the digests of the file's text and
// of the project context that run saw. A run with both digests unchanged reuses the models and
// starts no process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::core {
struct LinkBounds;
}

namespace quilm::python {

// One SQL model of a cached run.
struct CachedModel {
  std::string name;
  std::string sql;
  std::uint32_t decorator_line = 0;  // 0-based; 0 when no decorated function had the name
  bool operator==(const CachedModel&) const = default;
};

// The last successful run of one model file.
struct CacheEntry {
  std::string content_hash;  // SHA-256 of the file's text, lowercase hexadecimal
  std::string context_hash;  // SHA-256 of the project-context JSON
  std::vector<CachedModel> models;
  std::uint64_t timestamp = 0;  // seconds since the epoch when inserted; read back, never used
  bool operator==(const CacheEntry&) const = default;
};

struct PythonModelCache {
  std::map<std::filesystem::path, CacheEntry> entries;  // by model file, as the caller names it
  bool operator==(const PythonModelCache&) const = default;
};

// The 64 lowercase hexadecimal digits of the SHA-256 digest of the bytes.
std::string sha256_hex(std::string_view bytes);

// The entry of the file when both digests match.
const CacheEntry* python_cache_lookup(const PythonModelCache& cache,
                                      const std::filesystem::path& file,
                                      std::string_view content_hash, std::string_view context_hash);

// Replaces the file's entry, stamped with the current time.
void python_cache_insert(PythonModelCache& cache, const std::filesystem::path& file,
                         std::string content_hash, std::string context_hash,
                         std::vector<CachedModel> models);

std::filesystem::path python_cache_file(const std::filesystem::path& project_root);

// Drops the entries of model files that no longer exist (deleted or renamed), so the cache does
// not grow with every file a project ever had. Blocks on the disk: one lookup per entry.
void drop_entries_of_missing_files(PythonModelCache& cache);

// The cache stored under the root; empty when the file is missing, unreadable, not UTF-8, not
// JSON, or not of the cache's shape anywhere. A file there that could not be read (too large, a
// directory) sets `unread` to why, for the load to report. It is read only where it really lies
// within `links` (without them, within the project); one linked out is told to their `refused`.
PythonModelCache load_python_cache(const std::filesystem::path& project_root,
                                   std::optional<std::string>* unread = nullptr,
                                   const core::LinkBounds* links = nullptr);

// Writes the whole cache through a temporary file in `.quilm` renamed over the old one, so a
// reader never sees half a file. Only into a real directory `.quilm` of the root: when a link
// stands there, nothing is written. Failures are dropped: a lost cache costs only time.
void save_python_cache(const PythonModelCache& cache, const std::filesystem::path& project_root);

}  // namespace quilm::python
