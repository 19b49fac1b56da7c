// The path a section of a multi-model file is registered under: the host file's path and the
// section's model name, joined by "::". Written and read here alone, so every reader agrees on
// which part is the host and which the name (the name follows the last "::": a folder may hold
// "::" in its name, a model's name may not).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quilm::core {

struct SectionPath {
  std::filesystem::path host;
  std::string name;
  friend bool operator==(const SectionPath&, const SectionPath&) = default;
};

// The path the section `name` of the file at `host` is registered under.
std::filesystem::path section_virtual_path(const std::filesystem::path& host,
                                           std::string_view name);

// The host and the name of a section's path; none for a path that names no section.
std::optional<SectionPath> section_path_of(const std::filesystem::path& registered);

}  // namespace quilm::core
