#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "core/dir_walk.hpp"

namespace quilm::core {

namespace fs = std::filesystem;

IoError os_error(int code) {
  return IoError{std::error_code(code, std::generic_category()).message() + " (os error " +
                     std::to_string(code) + ")",
                 std::nullopt};
}

bool tell_if_outside(const LinkBounds& bounds, const std::filesystem::path& path,
                     const IoError& error) {
  if (!error.outside) return false;
  if (bounds.refused) bounds.refused(path, *error.outside);
  return true;
}

std::string file_too_large_message(std::uintmax_t size) {
  return "File too large: " + std::to_string(size) + " bytes, over the limit of " +
         std::to_string(kMaxFileBytes);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void FileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

IoError not_regular(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? os_error(EISDIR) : IoError{"not a regular file", std::nullopt};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `name` in `dir` through a handle that opens nothing (`O_PATH`, links followed), judges what
// it holds, and only then opens it for reading: through the handle itself, so what is read is what
// was judged.
Result<FileHandle, IoError> open_through_handle(int dir, const std::string& name,
                                                const fs::path& path, const LinkBounds* within,
                                                struct stat& opened) {
  const FileHandle handle(::openat(dir, name.c_str(), O_PATH | O_CLOEXEC));
  if (!handle.is_open()) return os_error(errno);
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) return os_error(errno);
  if (within != nullptr) {
    const std::optional<fs::path> place = opened_place(handle.get(), path);
    if (!place || !lies_within(*within, *place))
      return IoError{"outside every workspace folder", place.value_or(path)};
  }
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  FileHandle file(::open(("/proc/self/fd/" + std::to_string(handle.get())).c_str(), kReadFlags));
  if (!file.is_open()) {
    if (errno != ENOENT) return os_error(errno);
    // No /proc to reopen the handle through: opened by name, and kept only when it is the very
    // file judged.
    file = FileHandle(::openat(dir, name.c_str(), kReadFlags));
    if (!file.is_open()) return os_error(errno);
  }
  if (::fstat(file.get(), &opened) != 0) return os_error(errno);
  if (!same_file(st, opened)) return os_error(ENOENT);
  return file;
}

// open_regular_file_at, telling what the file opened is.
Result<FileHandle, IoError> open_at(int dir, const std::string& name, std::string_view path,
                                    const LinkBounds* within, struct stat& opened) {
  // An entry replaced between the look and the open is looked at again, a few times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
    if (S_ISLNK(st.st_mode)) return open_through_handle(dir, name, fs::path(path), within, opened);
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    // A regular file a moment ago; O_NOFOLLOW refuses a link swapped in since.
    FileHandle file(::openat(dir, name.c_str(), kReadFlags | O_NOFOLLOW));
    if (!file.is_open()) {
      if (errno == ELOOP) continue;
      return os_error(errno);
    }
    if (::fstat(file.get(), &opened) != 0) return os_error(errno);
    if (same_file(st, opened) && S_ISREG(opened.st_mode)) return file;
  }
  return IoError{"changed while being opened", std::nullopt};
}

Result<FileHandle, IoError> open_in(const JudgedDirectory& dir, const std::string& name,
                                    std::string_view path, const LinkBounds* within,
                                    struct stat& opened) {
  // A directory outside the bounds may still hold a link into them: its file is then judged by
  // where it really lies, as every file is.
  if (within != nullptr && !dir.within)
    return open_through_handle(dir.handle.get(), name, fs::path(path), within, opened);
  return open_at(dir.handle.get(), name, path, within, opened);
}

// Reads the file open as `file`, of which `st` tells the size, whole from where it stands.
Result<std::string, IoError> read_open(const FileHandle& file, const struct stat& st) {
  const auto too_large = [](std::uintmax_t size) {
    return IoError{file_too_large_message(size), std::nullopt};
  };
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes)
    return too_large(static_cast<std::uintmax_t>(st.st_size));
  std::string bytes;
  if (st.st_size > 0) {
    // Read straight into text sized from the file, one byte over: a read that gives exactly the
    // size asks for no second one to find the end (the file as it stood when looked at).
    const auto size = static_cast<std::size_t>(st.st_size);
    bytes.resize(size + 1);
    ssize_t n = -1;
    do {
      n = ::read(file.get(), bytes.data(), size + 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return os_error(errno);
    bytes.resize(static_cast<std::size_t>(n));
    if (bytes.size() == size) return bytes;
  }
  char buffer[1 << 16];
  for (;;) {
    if (bytes.size() > kMaxFileBytes) return too_large(bytes.size());  // it grew while being read
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

Result<FileHandle, IoError> open_regular_file_at(int dir, const std::string& name,
                                                 const fs::path& path, const LinkBounds* within) {
  struct stat opened {};
  return open_at(dir, name, path.native(), within, opened);
}

Result<JudgedDirectory, IoError> open_judged_directory(const fs::path& path,
                                                       const LinkBounds* within) {
  JudgedDirectory dir{FileHandle(::open(path.empty() ? "." : path.c_str(),
                                        O_PATH | O_DIRECTORY | O_CLOEXEC)),
                      true};
  if (!dir.handle.is_open()) return os_error(errno);
  if (within != nullptr) {
    const std::optional<fs::path> place = opened_place(dir.handle.get(), path.empty() ? "." : path);
    dir.within = place && lies_within(*within, *place);
  }
  return dir;
}

Result<FileHandle, IoError> open_regular_file_in(const JudgedDirectory& dir, const std::string& name,
                                                 const fs::path& path, const LinkBounds* within) {
  struct stat opened {};
  return open_in(dir, name, path.native(), within, opened);
}

Result<std::string, IoError> read_file_in(const JudgedDirectory& dir, const std::string& name,
                                          std::string_view path, const LinkBounds* within) {
  struct stat opened {};
  auto file = open_in(dir, name, path, within, opened);
  if (!file) return file.error();
  return read_open(file.value(), opened);
}

Result<std::string, IoError> read_listed_file_in(const JudgedDirectory& dir,
                                                 const std::string& name, std::string_view path,
                                                 const LinkBounds* within) {
  if (within != nullptr && !dir.within) return read_file_in(dir, name, path, within);
  FileHandle file(::openat(dir.handle.get(), name.c_str(), kReadFlags | O_NOFOLLOW));
  // A link put in its place since: judged as any entry is.
  if (!file.is_open() && errno == ELOOP) return read_file_in(dir, name, path, within);
  if (!file.is_open()) return os_error(errno);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return os_error(errno);
  if (!S_ISREG(opened.st_mode)) return not_regular(opened);
  return read_open(file, opened);
}

Result<FileHandle, IoError> open_regular_file(const fs::path& path, const LinkBounds* within) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    // No entry name to look at in a directory: the path is judged as a whole.
    struct stat opened {};
    return open_through_handle(AT_FDCWD, path.native(), path, within, opened);
  }
  auto dir = open_judged_directory(path.parent_path(), within);
  if (!dir) return dir.error();
  return open_regular_file_in(dir.value(), name.native(), path, within);
}

Result<std::string, IoError> read_opened_file(const FileHandle& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return os_error(errno);
  return read_open(file, st);
}

Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path,
                                             const LinkBounds* within) {
  auto file = open_regular_file(path, within);
  if (!file) return file.error();
  return read_opened_file(file.value());
}

Result<std::string, IoError> read_file_utf8(const std::filesystem::path& path,
                                            const LinkBounds* within) {
  auto bytes = read_file_bytes(path, within);
  if (!bytes) return bytes;
  return utf8_text(std::move(bytes).value());
}

Result<std::string, IoError> utf8_text(std::string text) {
  if (!is_utf8(text)) return IoError{kNotUtf8Message, std::nullopt};
  // Editors hide a byte-order mark and count positions after it, so the text starts after it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace quilm::core
