#include "core/project_discovery.hpp"

#include "core/dir_walk.hpp"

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
  for (std::optional<fs::path> dir = parent_of(path); dir; dir = parent_of(*dir))
    if (is_project_root(*dir)) return dir;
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

std::optional<fs::path> owning_project_root(const fs::path& path,
                                            const std::vector<fs::path>& roots) {
  std::vector<std::string> target = path_components(path);
  const fs::path* best = nullptr;
  std::size_t best_size = 0;
  for (const fs::path& root : roots) {
    std::vector<std::string> parts = path_components(root);
    bool contains =
        parts.size() <= target.size() && std::equal(parts.begin(), parts.end(), target.begin());
    if (contains && (!best || parts.size() >= best_size)) {
      best = &root;
      best_size = parts.size();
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
