/*
 * Joins a host file's path and a section name with "::" and splits them again at the last "::", so
 * "a::b/f.yml::orders" gives host "a::b/f.yml" and name "orders"; a path without "::" names no
 * section.
 */
#include "core/section_path.hpp"

namespace quilm::core {

namespace {
constexpr std::string_view kSeparator = "::";
}  // namespace

std::filesystem::path section_virtual_path(const std::filesystem::path& host,
                                           std::string_view name) {
  std::string text = host.native();
  text += kSeparator;
  text += name;
  return std::filesystem::path(std::move(text));
}

std::optional<SectionPath> section_path_of(const std::filesystem::path& registered) {
  const std::string& text = registered.native();
  const std::size_t cut = text.rfind(kSeparator);
  if (cut == std::string::npos) return std::nullopt;
  return SectionPath{std::filesystem::path(text.substr(0, cut)),
                     text.substr(cut + kSeparator.size())};
}

}  // namespace quilm::core
