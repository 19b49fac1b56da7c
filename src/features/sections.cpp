#include "features/sections.hpp"

#include "core/section_path.hpp"

namespace quilm::features {

std::pair<const std::filesystem::path*, const ModelSegment*> section_named(
    const FileSegments& segments, const std::filesystem::path& path) {
  const std::optional<core::SectionPath> section = core::section_path_of(path);
  if (!section) return {nullptr, nullptr};
  const auto host = segments.find(section->host);
  if (host == segments.end()) return {nullptr, nullptr};
  for (const ModelSegment& segment : host->second) {
    if (segment.virtual_path() == path) return {&host->first, &segment};
  }
  return {nullptr, nullptr};
}

}  // namespace quilm::features
