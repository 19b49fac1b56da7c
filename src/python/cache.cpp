#include "python/cache.hpp"

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "python/json_documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

constexpr const char* kCacheDirectory = ".quilm";
constexpr const char* kCacheFile = "python_cache.json";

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

// A new file in the directory open as `dir`, named after `target`, that no other writer (another
// server on the same project) can be using. Created like any file, so the umask decides its
// permissions.
std::optional<std::pair<std::string, int>> create_temporary(int dir, const std::string& target) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = target;
    for (const std::uint64_t part : {static_cast<std::uint64_t>(::getpid()),
                                     static_cast<std::uint64_t>(random())}) {
      name += '.';
      name += std::to_string(part);
    }
    name += ".tmp";
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{std::move(name), fd};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The directory `.quilm` of the root, created when missing, opened only when it is a real
// directory: a link planted in its place would lead the write out of the project.
int open_cache_directory(const fs::path& project_root) {
  const int root = ::open(project_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  ::mkdirat(root, kCacheDirectory, 0777);  // an entry already there is left as it is
  const int dir = ::openat(root, kCacheDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(root);
  return dir;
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

void drop_entries_of_missing_files(PythonModelCache& cache) {
  std::erase_if(cache.entries, [](const auto& entry) {
    struct stat st {};
    // Only a file known gone is dropped: one that cannot be looked at now may be back later.
    return ::lstat(entry.first.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
  });
}

fs::path python_cache_file(const fs::path& project_root) {
  return project_root / kCacheDirectory / kCacheFile;
}

PythonModelCache load_python_cache(const fs::path& project_root,
                                   std::optional<std::string>* unread,
                                   const core::LinkBounds* links) {
  const core::LinkBounds bounds = links != nullptr ? *links : core::link_bounds({project_root}, {});
  const fs::path file = python_cache_file(project_root);
  auto text = core::read_file_utf8(file, &bounds);
  if (!text) {
    if (core::tell_if_outside(bounds, file, text.error())) return {};
    if (unread != nullptr && text.error() != core::os_error(ENOENT)) *unread = text.error().message;
    return {};
  }
  std::optional<PythonModelCache> cache = read_cache_document(text.value());
  return cache ? std::move(*cache) : PythonModelCache{};
}

void save_python_cache(const PythonModelCache& cache, const fs::path& project_root) {
  const std::optional<std::string> text = write_cache_document(cache);
  if (!text) return;
  const int dir = open_cache_directory(project_root);
  if (dir < 0) return;
  if (std::optional<std::pair<std::string, int>> temporary = create_temporary(dir, kCacheFile)) {
    const auto& [name, fd] = *temporary;
    const bool written = write_all(fd, *text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // Renaming replaces a link in the file's place, never what it points to.
    if (!written || !closed || ::renameat(dir, name.c_str(), dir, kCacheFile) != 0)
      ::unlinkat(dir, name.c_str(), 0);
  }
  ::close(dir);
}

}  // namespace quilm::python
