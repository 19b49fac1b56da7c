// Reading whole files, with the system's error text on failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

// The system's text for an errno value, as the readers below word it.
IoError os_error(int code);

// The largest file read. Above it a file is refused unread ("File too large: ..."), so a file no
// project needs whole (a data dump, a sparse file of gigabytes) costs neither the memory of its
// text nor the several times more its parse takes; project files stay far below it.
inline constexpr std::size_t kMaxFileBytes = 64u * 1024 * 1024;
// "File too large: N bytes, over the limit of M".
std::string file_too_large_message(std::uintmax_t size);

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
