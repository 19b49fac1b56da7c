#include "core/project_discovery.hpp"

#include "core/dir_walk.hpp"

#include <climits>

namespace quilm::core {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMarkers[] = {"quilm.yml", "quilm.yaml"};

// The parent directory, or nothing for a root or an empty path; a single relative component
// has the empty path as its parent.
std::optional<fs::path> parent_of(const fs::path& path) {
  fs::path p = path;
  while (!p.empty() && !p.has_filename() && p != p.root_path()) p = p.parent_path();
  if (p.empty() || p == p.root_path()) return std::nullopt;
  return p.parent_path();
}

ProjectFile find_project_file(const fs::path& root, std::string_view stem) {
  const std::string yml = std::string(stem) + ".yml";
  const std::string yaml = std::string(stem) + ".yaml";
  const bool has_yml = entry_exists(root / yml);
  const bool has_yaml = entry_exists(root / yaml);
  ProjectFile found;
  if (has_yml) {
    found.path = root / yml;
  } else if (has_yaml) {
    found.path = root / yaml;
  }
  if (has_yml && has_yaml)
    found.conflict = "Both " + yml + " and " + yaml + " exist in " + root.string();
  return found;
}

}  // namespace

bool is_project_root(const fs::path& dir) {
  for (const char* name : kMarkers)
    if (entry_exists(dir / name)) return true;
  return false;
}

bool is_skipped_directory(const fs::path& name) {
  const std::string& n = name.native();
  return n == "node_modules" || n == "target" || n == ".git";
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool entry_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<fs::path> find_project_roots(const fs::path& dir) {
  return find_project_roots(dir, link_bounds({dir}, nullptr));
}

std::vector<fs::path> find_project_roots(const fs::path& dir, const LinkBounds& links) {
  std::vector<fs::path> roots;
  WalkedDirectories walked;
  walked.links = &links;
  auto visit = [&](const WalkEntry& entry) {
    if (!entry.is_directory) return false;
    if (!entry.names.empty() && is_skipped_directory(entry.names.back())) return false;
    if (is_project_root(entry.path)) roots.push_back(entry.path);
    return true;
  };
  walk_tree(dir, visit, nullptr, walked, no_files);
  return roots;
}

std::optional<fs::path> enclosing_project_root(const fs::path& path) {
  if (!path.is_absolute()) {
    for (std::optional<fs::path> dir = parent_of(path); dir; dir = parent_of(*dir))
      if (is_project_root(*dir)) return dir;
    return std::nullopt;
  }
  // The ancestors as lengths of the path's text, deepest first, each path built only when probed:
  // a path of many thousand segments is not split and copied once per segment. Those too long for
  // the system to name are left out (it could find no marker there).
  const std::string& text = path.native();
  std::vector<std::size_t> ends;
  for (std::size_t end = text.size(), depth = 0;; ++depth) {
    while (end > 1 && text[end - 1] == '/') --end;
    if (depth > 0 && end < PATH_MAX) ends.push_back(end);  // not the path itself
    if (end <= 1) break;
    const std::size_t slash = text.rfind('/', end - 1);
    end = slash == 0 || slash == std::string::npos ? 1 : slash;
  }
  const auto at = [&](std::size_t n) { return fs::path(text.substr(0, ends[n])); };
  // A folder that does not exist holds nothing below it either: the deepest that exists is found
  // by halving, and only it and those above are probed for a marker.
  std::size_t lo = 0, hi = ends.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (entry_exists(at(mid))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  for (std::size_t n = lo; n < ends.size(); ++n) {
    fs::path dir = at(n);
    if (is_project_root(dir)) return dir;
  }
  return std::nullopt;
}

std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    if (s.empty() || (s == "." && !parts.empty())) continue;
    parts.push_back(s);
  }
  return parts;
}

namespace {

// The components of a path one at a time, as path_components gives them, read in place.
class Components {
 public:
  explicit Components(const fs::path& path) : at_(path.begin()), end_(path.end()) { skip(); }
  bool done() const { return at_ == end_; }
  const std::string& operator*() const { return at_->native(); }
  void next() {
    ++at_;
    first_ = false;
    skip();
  }

 private:
  void skip() {
    while (at_ != end_ && (at_->native().empty() || (at_->native() == "." && !first_))) ++at_;
  }
  fs::path::iterator at_, end_;
  bool first_ = true;
};

// The number of components of `root` when `path` begins with all of them; none otherwise. Reads no
// further into `path` than `root` goes, so a path of many thousand segments costs each root only
// its own length.
std::optional<std::size_t> leading_components(const fs::path& path, const fs::path& root) {
  Components in_path(path);
  std::size_t count = 0;
  for (Components in_root(root); !in_root.done(); in_root.next(), in_path.next(), ++count)
    if (in_path.done() || *in_path != *in_root) return std::nullopt;
  return count;
}

}  // namespace

std::optional<fs::path> owning_project_root(const fs::path& path,
                                            const std::vector<fs::path>& roots) {
  const fs::path* best = nullptr;
  std::size_t best_size = 0;
  for (const fs::path& root : roots) {
    const std::optional<std::size_t> size = leading_components(path, root);
    if (size && (!best || *size >= best_size)) {
      best = &root;
      best_size = *size;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

bool is_sources_yaml_file(const fs::path& path) {
  // The last of path_components, without copying them: every edit asks.
  const std::string* last = nullptr;
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    if (s.empty() || (s == "." && last != nullptr)) continue;
    last = &s;
  }
  if (last == nullptr || (*last != "sources.yml" && *last != "sources.yaml")) return false;
  return path != path.root_path();
}

ProjectFile find_config_file(const fs::path& root) { return find_project_file(root, "quilm"); }

ProjectFile find_sources_file(const fs::path& root) { return find_project_file(root, "sources"); }

}  // namespace quilm::core
