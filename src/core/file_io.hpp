// Opening and reading whole files, with the system's error text on failure. A file is judged before
// it is opened: looked at through a handle that opens nothing, it must be a regular file (and, with
// bounds, lie within them); only then is it opened, through that very handle. So a device, a FIFO or
// a file outside the workspace is never opened, and a link swapped meanwhile cannot lead elsewhere.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quilm::core {

struct LinkBounds;

// Why a file could not be read, as the system says it ("No such file or directory (os error 2)").
// `outside`: the file was not read because it really lies there, outside the bounds it was read
// within (a link out of the workspace); its reader tells that as a link not followed.
struct IoError {
  std::string message;
  std::optional<std::filesystem::path> outside;
  bool operator==(const IoError&) const = default;
};

// A file that could not be read, or whose YAML did not read: its path and the message.
struct FileIoError {
  std::filesystem::path path;
  std::string message;
  bool operator==(const FileIoError&) const = default;
};
struct FileYamlError {
  std::filesystem::path path;
  std::string message;
  bool operator==(const FileYamlError&) const = default;
};

// What a read says of bytes that are not UTF-8.
inline constexpr const char* kNotUtf8Message = "stream did not contain valid UTF-8";

// The system's text for an errno value, as the readers below word it.
IoError os_error(int code);

// The largest file read. Above it a file is refused unread ("File too large: ..."), so a file no
// project needs whole (a data dump, a sparse file of gigabytes) costs neither the memory of its
// text nor the several times more its parse takes; project files stay far below it.
inline constexpr std::size_t kMaxFileBytes = 64u * 1024 * 1024;
// "File too large: N bytes, over the limit of M".
std::string file_too_large_message(std::uintmax_t size);

// A descriptor owned: closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }
  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Opens `path` for reading once it is judged a regular file (with bounds: one whose real place lies
// within them). A directory is refused with the system's EISDIR text, any other kind of entry (a
// device, a FIFO, a socket) as "not a regular file", a file outside the bounds with `outside` set;
// none of them is opened. The read is non-blocking.
Result<FileHandle, IoError> open_regular_file(const std::filesystem::path& path,
                                              const LinkBounds* within = nullptr);

// The same for the entry `name` (one component) of the directory open as `dir`, a handle the caller
// has judged to lie within the bounds (or that needs none): an entry that is no link lies where the
// directory does, so only a link has its place resolved. `path` is the entry's full path, told with
// a refusal and used where the system cannot tell where a handle is.
Result<FileHandle, IoError> open_regular_file_at(int dir, const std::string& name,
                                                 const std::filesystem::path& path,
                                                 const LinkBounds* within = nullptr);

// A directory opened through a handle that opens nothing, and judged once: the files of a directory
// read one after the other cost no look at where the directory really is each.
struct JudgedDirectory {
  FileHandle handle;
  // Whether it lies within the bounds it was judged against (or none were given): its entries that
  // are no link lie there too. One outside them may still hold a link into them.
  bool within = false;
};

// Opens and judges the directory `path` (with the system's error when it cannot be opened).
Result<JudgedDirectory, IoError> open_judged_directory(const std::filesystem::path& path,
                                                       const LinkBounds* within = nullptr);

// open_regular_file for the entry `name` of a directory judged against the same bounds.
Result<FileHandle, IoError> open_regular_file_in(const JudgedDirectory& dir, const std::string& name,
                                                 const std::filesystem::path& path,
                                                 const LinkBounds* within = nullptr);
// The same, read whole (read_opened_file), without a second look at the file opened; `path` as
// text (a path object is built only to tell a refusal).
Result<std::string, IoError> read_file_in(const JudgedDirectory& dir, const std::string& name,
                                          std::string_view path,
                                          const LinkBounds* within = nullptr);

// The same for an entry the caller listed from that directory as a regular file (no link): opened
// at once without following a link, kept only when it is a regular file still, so that it costs no
// look before the open. Opening a device needs one put in the entry's place since the listing.
Result<std::string, IoError> read_listed_file_in(const JudgedDirectory& dir,
                                                 const std::string& name, std::string_view path,
                                                 const LinkBounds* within = nullptr);

// Reads an opened file whole from where it stands, refusing more than kMaxFileBytes.
Result<std::string, IoError> read_opened_file(const FileHandle& file);

// Refuses a file of more than kMaxFileBytes. With bounds, a file whose opened handle really lies
// outside them (a link leading out, also one swapped in after a walk looked at it, or
// `/proc/self/environ`) is not read: an error with `outside` set, told to no one.
Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path,
                                             const LinkBounds* within = nullptr);

// The same, refusing content that is not UTF-8 ("stream did not contain valid UTF-8"), without a
// leading byte-order mark.
Result<std::string, IoError> read_file_utf8(const std::filesystem::path& path,
                                            const LinkBounds* within = nullptr);

// Tells the bounds' `refused` of a read refused for lying outside them; whether it was one.
bool tell_if_outside(const LinkBounds& bounds, const std::filesystem::path& path,
                     const IoError& error);
// The same check on bytes already read.
Result<std::string, IoError> utf8_text(std::string bytes);

}  // namespace quilm::core
