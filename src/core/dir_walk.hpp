// A recursive directory walk that follows symbolic links, enters each real directory once (so
// link cycles end, and links that fan out to the same directories cost one listing each), and
// keeps a single directory handle open.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace quilm::core {

struct WalkEntry {
  std::filesystem::path path;                // the start joined with `names`
  std::vector<std::filesystem::path> names;  // the components below the start, in order
  bool is_directory = false;                 // with links followed
  bool is_file = false;                      // a regular file, with links followed
  bool is_link = false;                      // listed as a link (the start: never)
  bool operator==(const WalkEntry&) const = default;
};

// Where directory links may lead a walk: into the folders (held canonical) and below them. A link
// to anywhere else (`/`, a home folder, the parent of every folder) is passed over and told to
// `refused` with where it leads, so a walk never wanders off through one link.
struct LinkBounds {
  std::vector<std::filesystem::path> folders;
  std::function<void(const std::filesystem::path& link, const std::filesystem::path& target)>
      refused;
};

// Bounds to `folders` as given (each made canonical here, once).
LinkBounds link_bounds(
    const std::vector<std::filesystem::path>& folders,
    std::function<void(const std::filesystem::path& link, const std::filesystem::path& target)>
        refused);

// The same bounds with `folder` added (made canonical): the walks of a project outside every
// folder may go through the project itself. A folder that lies in the bounds by name (a part of its
// path does), reached through a link they refuse, adds nothing: it is judged like that link.
LinkBounds with_folder(LinkBounds bounds, const std::filesystem::path& folder);

// Whether `path`, its links resolved (as far as it exists), lies in the bounds: the rule every walk
// applies to a link, and the one a single file met outside a walk (named by the editor) is held to.
bool leads_within(const LinkBounds& bounds, const std::filesystem::path& path);
// Where `path` really leads when that is outside the bounds (itself when it cannot be told); none
// when it lies within them.
std::optional<std::filesystem::path> leads_outside(const LinkBounds& bounds,
                                                   const std::filesystem::path& path);

// Whether a real (canonical) path lies in the bounds' folders.
bool lies_within(const LinkBounds& bounds, const std::filesystem::path& real);

// Where the file or directory open as `fd` (opened by `path`) really is: the descriptor's own path,
// or, where the system does not tell it, the path's canonical form when that names the very entry
// open (same device and inode). None when it cannot be told (moved meanwhile). Judging what was
// opened, not a path looked at before, leaves no moment for a link to be swapped in between.
std::optional<std::filesystem::path> opened_place(int fd, const std::filesystem::path& path);

// Whether a file system type (statfs's `f_type`) is one of the kernel's own views rather than
// files: procfs, sysfs, devpts, cgroups, debugfs and their kind. A walk never enters one: they hold
// no project, but other processes' files (`/proc/<pid>/cwd`), devices and trees without end.
bool is_pseudo_file_system(unsigned long type);

// The real directories a walk has entered (device and inode), and where its links may lead.
struct WalkedDirectories {
  std::set<std::pair<dev_t, ino_t>> keys;
  const LinkBounds* links = nullptr;  // none: every link is followed
  // Called with each directory's path just before the walk opens it: a test's way to change the
  // tree at the worst moment.
  std::function<void(const std::filesystem::path&)> before_open;
  // The file system type of the directory the walk opened as `fd` (none: statfs's); a test's way
  // to make a directory look like /proc.
  std::function<unsigned long(int fd)> file_system_type;
};

// A walk enters no directory on a pseudo file system (is_pseudo_file_system), nor one on the file
// system of /dev when that is a mount of its own (devtmpfs tells itself apart from tmpfs by nothing
// else). The environment variable QUILM_TEST_PSEUDO_DIR names a directory every walk takes for one
// on procfs: how the tests of the server show that.
//
// Visits the start itself, then every entry below it depth first, each directory's entries in
// the order the listing yields them. For a directory, `visit` returns whether to walk into it. A
// directory entered already (a link loop, or a second way to the same directory) is passed over
// without a visit, so a file below it is visited once, under the first path that reached it.
// Entries that cannot be listed or examined are passed over silently. With bounds, a link leading
// outside them (to a directory or to a file) is passed over without a visit, and so is a start
// whose real place lies outside them; each directory is judged by where the handle the walk opened
// really is, and listed through that handle.
void walk_tree(const std::filesystem::path& start,
               const std::function<bool(const WalkEntry&)>& visit);

// A directory the walk entered but could not list whole.
struct WalkError {
  // Listing: the directory could not be opened. Entry: its listing stopped at an entry that could
  // not be read; the entries before it were visited.
  enum class Kind { Listing, Entry } kind = Kind::Listing;
  std::filesystem::path directory;
  std::error_code error;
};

// The same walk, telling `failed` about each directory it could not list whole.
void walk_tree(const std::filesystem::path& start,
               const std::function<bool(const WalkEntry&)>& visit,
               const std::function<void(const WalkError&)>& failed);
// The same, entering no directory that is in `walked` and adding those it enters: several walks
// that share the set (the scan paths of one project) walk each real directory once between them.
void walk_tree(const std::filesystem::path& start,
               const std::function<bool(const WalkEntry&)>& visit,
               const std::function<void(const WalkError&)>& failed, WalkedDirectories& walked);

// Whether a walk visits an entry that is not a directory, by its name alone: a walk that wants few
// of the files below it builds no entry for the others (a directory of many thousand files).
using KeepFile = std::function<bool(std::string_view name)>;

// The same, visiting only the files (and other entries that are no directory) `keep_file` keeps;
// every directory is visited as before.
void walk_tree(const std::filesystem::path& start,
               const std::function<bool(const WalkEntry&)>& visit,
               const std::function<void(const WalkError&)>& failed, WalkedDirectories& walked,
               const KeepFile& keep_file);

// Keeps no file: a walk of the directories alone.
bool no_files(std::string_view name);

// Whether `path` begins with every component of `dir`.
bool is_under(const std::filesystem::path& path, const std::filesystem::path& dir);

// A file name as text; bytes that are not UTF-8 become U+FFFD.
std::string lossy_name(const std::filesystem::path& name);

// Whether a name is valid UTF-8.
inline bool is_utf8(std::string_view text) { return quilm::is_utf8(text); }

}  // namespace quilm::core
