#include "python/cache.hpp"

#include "core/file_io.hpp"
#include "python/json_documents.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>
#include <utility>

namespace quilm::python {
namespace {

namespace fs = std::filesystem;

std::uint64_t seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new file beside `target`, named after it, that no other writer (another server on the same
// project) can be using. Created like any file, so the umask decides its permissions.
std::optional<std::pair<fs::path, int>> create_temporary(const fs::path& target) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = target.filename().native();
    for (const std::uint64_t part : {static_cast<std::uint64_t>(::getpid()),
                                     static_cast<std::uint64_t>(random())}) {
      name += '.';
      name += std::to_string(part);
    }
    name += ".tmp";
    fs::path path = target.parent_path() / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{std::move(path), fd};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

const CacheEntry* python_cache_lookup(const PythonModelCache& cache, const fs::path& file,
                                      std::string_view content_hash,
                                      std::string_view context_hash) {
  auto found = cache.entries.find(file);
  if (found == cache.entries.end()) return nullptr;
  const CacheEntry& entry = found->second;
  if (entry.content_hash != content_hash || entry.context_hash != context_hash) return nullptr;
  return &entry;
}

void python_cache_insert(PythonModelCache& cache, const fs::path& file, std::string content_hash,
                         std::string context_hash, std::vector<CachedModel> models) {
  cache.entries[file] = CacheEntry{std::move(content_hash), std::move(context_hash),
                                   std::move(models), seconds_since_epoch()};
}

fs::path python_cache_file(const fs::path& project_root) {
  return project_root / ".quilm" / "python_cache.json";
}

PythonModelCache load_python_cache(const fs::path& project_root) {
  auto text = core::read_file_utf8(python_cache_file(project_root));
  if (!text) return {};
  std::optional<PythonModelCache> cache = read_cache_document(text.value());
  return cache ? std::move(*cache) : PythonModelCache{};
}

void save_python_cache(const PythonModelCache& cache, const fs::path& project_root) {
  const fs::path target = python_cache_file(project_root);
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  const std::optional<std::string> text = write_cache_document(cache);
  if (!text) return;
  std::optional<std::pair<fs::path, int>> temporary = create_temporary(target);
  if (!temporary) return;
  const auto& [path, fd] = *temporary;
  const bool written = write_all(fd, *text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(path.c_str(), target.c_str()) != 0) fs::remove(path, ignored);
}

}  // namespace quilm::python
