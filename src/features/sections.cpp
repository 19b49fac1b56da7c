/*
 * Finds a multi-model file's section and the Python origin of a virtual model, each by path.
 * Sections are reached through the host path that core::section_path_of reads from a section path.
 * PythonOrigins keys each origin by the path object handed to `set`.
 */
#include "features/sections.hpp"

#include "core/section_path.hpp"

namespace quilm::features {

std::pair<const std::filesystem::path*, const ModelSegment*> section_named(
    const FileSegments& segments, const std::filesystem::path& path) {
  // A path that section_path_of reads as no section, or whose host has no entry, finds nothing;
  // otherwise the host's sections are searched in order for an exactly equal virtual path.
  const std::optional<core::SectionPath> section = core::section_path_of(path);
  if (!section) return {nullptr, nullptr};
  const auto host = segments.find(section->host);
  if (host == segments.end()) return {nullptr, nullptr};
  for (const ModelSegment& segment : host->second) {
    if (segment.virtual_path() == path) return {&host->first, &segment};
  }
  return {nullptr, nullptr};
}

const PythonModelOrigin* PythonOrigins::find(const std::filesystem::path& model) const {
  const auto it = map_.find(model);
  return it == map_.end() ? nullptr : &it->second;
}

void PythonOrigins::set(SharedPath model, PythonModelOrigin origin) {
  // Erasing first lets the new path object become the key, since emplace keeps an existing entry
  // and its key untouched.
  erase(*model);
  map_.emplace(std::move(model), std::move(origin));
}

bool PythonOrigins::erase(const std::filesystem::path& model) {
  const auto it = map_.find(model);
  if (it == map_.end()) return false;
  map_.erase(it);
  return true;
}

bool operator==(const PythonOrigins& a, const PythonOrigins& b) {
  // Keys are unique in each map, so equal sizes plus every entry of `a` matching in `b` prove
  // equality.
  if (a.size() != b.size()) return false;
  for (const auto& [model, origin] : a) {
    const PythonModelOrigin* other = b.find(*model);
    if (!other || !(*other == origin)) return false;
  }
  return true;
}

}  // namespace quilm::features
