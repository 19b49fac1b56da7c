#include "core/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>

namespace quilm::core {
namespace fs = std::filesystem;
namespace {

using DirKey = std::pair<dev_t, ino_t>;

bool directory_key(const fs::path& path, DirKey& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

WalkEntry examine(fs::path path, std::vector<fs::path> names) {
  WalkEntry entry{std::move(path), std::move(names)};
  std::error_code ec;
  fs::file_status status = fs::status(entry.path, ec);  // follows links
  entry.is_directory = !ec && fs::is_directory(status);
  entry.is_file = !ec && fs::is_regular_file(status);
  return entry;
}

using FailureSink = std::function<void(const WalkError&)>;

std::error_code errno_code(int code) { return std::error_code(code, std::generic_category()); }

// An entry of a listing: its name and type, the path built only when the walk reaches it (a
// directory of many thousand files is listed whole before the first of them is visited).
struct Listed {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_link = false;
};

// Reads the entries of the directory open as `fd` whole (and closes it), so that its handle is
// closed before the walk goes deeper. Entries that are no directory and that `keep_file` refuses
// are dropped from the listing's name alone. Links are examined relative to the handle, so they
// are those of the directory opened.
std::vector<Listed> list(int fd, const fs::path& dir, const FailureSink& failed,
                         const KeepFile& keep_file) {
  std::vector<Listed> entries;
  DIR* handle = ::fdopendir(fd);
  if (handle == nullptr) {
    const int code = errno;
    ::close(fd);
    if (failed) failed(WalkError{WalkError::Kind::Listing, dir, errno_code(code)});
    return entries;
  }
  for (;;) {
    errno = 0;
    const dirent* listed = ::readdir(handle);
    if (listed == nullptr) {
      if (errno != 0 && failed) failed(WalkError{WalkError::Kind::Entry, dir, errno_code(errno)});
      break;
    }
    const std::string_view name = listed->d_name;
    if (name == "." || name == "..") continue;
    // The listing's own type spares a stat per entry; a type the listing does not give costs
    // one, and a link is examined through the link.
    bool is_directory = listed->d_type == DT_DIR;
    bool is_file = listed->d_type == DT_REG;
    bool is_link = listed->d_type == DT_LNK;
    if (listed->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(handle), listed->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        is_link = S_ISLNK(st.st_mode);
        is_directory = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
      }
    }
    if (is_link) {
      struct stat st {};
      if (::fstatat(::dirfd(handle), listed->d_name, &st, 0) == 0) {
        is_directory = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
      }
    }
    if (!is_directory && keep_file && !keep_file(name)) continue;
    entries.push_back(Listed{std::string(name), is_directory, is_file, is_link});
  }
  ::closedir(handle);
  return entries;
}

bool inside_folders(const LinkBounds& bounds, const fs::path& real) {
  for (const fs::path& folder : bounds.folders)
    if (is_under(real, folder)) return true;
  return false;
}

// Whether the walk may go where `path` really is; told to the bounds' `refused` when not. One
// canonical path per link (and per start): ordinary directories and files cost nothing more.
bool within(const LinkBounds* bounds, const fs::path& path) {
  if (bounds == nullptr) return true;
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) return false;  // gone meanwhile: nothing to walk
  if (inside_folders(*bounds, target)) return true;
  if (bounds->refused) bounds->refused(path, target);
  return false;
}

// The same for a directory the walk opened as `fd`: judged by where the handle really is.
bool opened_within(const LinkBounds* bounds, int fd, const fs::path& path) {
  if (bounds == nullptr) return true;
  const std::optional<fs::path> place = opened_place(fd, path);
  if (!place) return false;  // moved while being opened: nothing to walk
  if (inside_folders(*bounds, *place)) return true;
  if (bounds->refused) bounds->refused(path, *place);
  return false;
}

// What marks a directory on a pseudo file system beyond its type, looked up once per walk: the
// device of /dev when /dev is a mount of its own, and the directory the tests name.
struct PseudoPlaces {
  std::optional<dev_t> dev;
  std::optional<DirKey> test_dir;
};

PseudoPlaces pseudo_places() {
  PseudoPlaces places;
  struct stat dev {}, root {};
  if (::stat("/dev", &dev) == 0 && ::stat("/", &root) == 0 && dev.st_dev != root.st_dev)
    places.dev = dev.st_dev;
  if (const char* test_dir = std::getenv("QUILM_TEST_PSEUDO_DIR"); test_dir != nullptr) {
    struct stat st {};
    if (::stat(test_dir, &st) == 0) places.test_dir = DirKey{st.st_dev, st.st_ino};
  }
  return places;
}

bool on_pseudo_file_system(const WalkedDirectories& walked, const PseudoPlaces& places, int fd,
                           const struct stat& st) {
  if (places.dev && st.st_dev == *places.dev) return true;
  if (places.test_dir && DirKey{st.st_dev, st.st_ino} == *places.test_dir) return true;
  if (walked.file_system_type) return is_pseudo_file_system(walked.file_system_type(fd));
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && is_pseudo_file_system(static_cast<unsigned long>(fs.f_type));
}

// A directory being walked: where it is, and its listing.
struct Frame {
  fs::path path;
  std::vector<fs::path> names;
  std::vector<Listed> entries;
  std::size_t next = 0;
};

}  // namespace

void walk_tree(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
  walk_tree(start, visit, nullptr);
}

void walk_tree(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit,
               const std::function<void(const WalkError&)>& failed) {
  WalkedDirectories walked;
  walk_tree(start, visit, failed, walked);
}

void walk_tree(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit,
               const std::function<void(const WalkError&)>& failed, WalkedDirectories& walked) {
  walk_tree(start, visit, failed, walked, nullptr);
}

bool no_files(std::string_view) { return false; }

bool is_under(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == dir.end()) return true;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

LinkBounds link_bounds(const std::vector<fs::path>& folders,
                       std::function<void(const fs::path&, const fs::path&)> refused) {
  LinkBounds bounds{{}, std::move(refused)};
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::path real = fs::canonical(folder, error);
    if (!error) bounds.folders.push_back(std::move(real));
  }
  return bounds;
}

LinkBounds with_folder(LinkBounds bounds, const fs::path& folder) {
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  if (error || inside_folders(bounds, real)) return bounds;
  // Inside the bounds by name, but reached through a link they refuse: judged like that link, so
  // the path an editor names cannot widen them.
  const fs::path named = fs::absolute(folder, error).lexically_normal();
  if (error) return bounds;
  for (fs::path above = named.parent_path(); !above.empty(); above = above.parent_path()) {
    const fs::path place = fs::canonical(above, error);
    if (!error && inside_folders(bounds, place)) return bounds;
    if (above == above.parent_path()) break;
  }
  bounds.folders.push_back(std::move(real));
  return bounds;
}

bool lies_within(const LinkBounds& bounds, const fs::path& real) {
  return inside_folders(bounds, real);
}

std::optional<fs::path> opened_place(int fd, const fs::path& path) {
  std::error_code error;
  const fs::path own = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (!error && own.is_absolute()) return own;
  const fs::path real = fs::canonical(path, error);
  struct stat opened {}, named {};
  if (error || ::fstat(fd, &opened) != 0 || ::stat(real.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return std::nullopt;
  return real;
}

std::optional<fs::path> leads_outside(const LinkBounds& bounds, const fs::path& path) {
  // A path that no longer exists (a deleted file's folder) is judged by the part that does.
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) return path;
  if (inside_folders(bounds, real)) return std::nullopt;
  return real;
}

bool leads_within(const LinkBounds& bounds, const fs::path& path) {
  return !leads_outside(bounds, path);
}

bool is_pseudo_file_system(unsigned long type) {
  switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
    case OPENPROM_SUPER_MAGIC:
    case USBDEVICE_SUPER_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
      return true;
    default:
      return false;
  }
}

void walk_tree(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit,
               const std::function<void(const WalkError&)>& failed, WalkedDirectories& walked,
               const KeepFile& keep_file) {
  const PseudoPlaces pseudo = pseudo_places();
  std::vector<Frame> stack;
  // A directory entered already (a link cycle, or another way to a directory walked before) is
  // passed over whole; any other is visited, and entered when `visit` asks for it.
  auto step = [&](WalkEntry entry, bool through_link) {
    if (!entry.is_directory) {
      if (through_link && entry.is_file && !within(walked.links, entry.path)) return;
      visit(entry);
      return;
    }
    if (walked.before_open) walked.before_open(entry.path);
    // Opened first, then judged and listed through the handle: a link swapped after a check of its
    // path cannot lead the listing elsewhere.
    const int fd = ::open(entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // Examined by its path alone; visited (and its listing reported) when it exists.
      const int code = errno;
      DirKey key;
      if (!directory_key(entry.path, key) || walked.keys.contains(key)) return;
      if (through_link && !within(walked.links, entry.path)) return;
      if (!visit(entry)) return;
      walked.keys.insert(key);
      if (failed) failed(WalkError{WalkError::Kind::Listing, entry.path, errno_code(code)});
      return;
    }
    struct stat st {};
    const DirKey key = ::fstat(fd, &st) == 0 ? DirKey{st.st_dev, st.st_ino} : DirKey{};
    // Every directory is judged, not only links: a link above it could have been swapped since its
    // parent was listed.
    if (walked.keys.contains(key) || on_pseudo_file_system(walked, pseudo, fd, st) ||
        !opened_within(walked.links, fd, entry.path) || !visit(entry)) {
      ::close(fd);
      return;
    }
    walked.keys.insert(key);
    std::vector<Listed> entries = list(fd, entry.path, failed, keep_file);
    stack.push_back(Frame{std::move(entry.path), std::move(entry.names), std::move(entries), 0});
  };
  // The start may lie below a link of its own path (a scan path linked into a project).
  step(examine(start, {}), walked.links != nullptr);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    Listed& listed = top.entries[top.next++];
    std::vector<fs::path> names;
    names.reserve(top.names.size() + 1);
    names = top.names;
    names.emplace_back(std::move(listed.name));
    WalkEntry entry{top.path / names.back(), std::move(names)};
    entry.is_directory = listed.is_directory;
    entry.is_file = listed.is_file;
    entry.is_link = listed.is_link;
    step(std::move(entry), listed.is_link);
  }
}

std::string lossy_name(const fs::path& name) { return lossy_utf8(name.native()); }

}  // namespace quilm::core
