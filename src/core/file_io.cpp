#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/dir_walk.hpp"

namespace quilm::core {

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

Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path,
                                             const LinkBounds* within) {
  // Non-blocking so that opening a FIFO cannot hang; only regular files are read, since a
  // FIFO or a device behind a project file could block the reader or never end.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return code == EISDIR ? os_error(code) : IoError{"not a regular file", std::nullopt};
  }
  if (within != nullptr) {
    // Judged by the handle: the path may have been checked before, and a link swapped since.
    std::optional<std::filesystem::path> place = opened_place(fd, path);
    if (!place || !lies_within(*within, *place)) {
      ::close(fd);
      return IoError{"outside every workspace folder", place.value_or(path)};
    }
  }
  const auto too_large = [](std::uintmax_t size) {
    return IoError{file_too_large_message(size), std::nullopt};
  };
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return too_large(static_cast<std::uintmax_t>(st.st_size));
  }
  std::string bytes;
  // Sized from the file up front: growing by doubling costs a copy and fresh pages per step.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    if (bytes.size() > kMaxFileBytes) {  // it grew while being read
      ::close(fd);
      return too_large(bytes.size());
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<std::string, IoError> read_file_utf8(const std::filesystem::path& path,
                                            const LinkBounds* within) {
  auto bytes = read_file_bytes(path, within);
  if (!bytes) return bytes;
  return utf8_text(std::move(bytes).value());
}

Result<std::string, IoError> utf8_text(std::string text) {
  if (!is_utf8(text)) return IoError{"stream did not contain valid UTF-8", std::nullopt};
  // Editors hide a byte-order mark and count positions after it, so the text starts after it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace quilm::core
