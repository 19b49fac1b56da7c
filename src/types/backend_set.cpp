/*
 * Normalises written backend lists and gives BackendSet its subset test, display text and
 * intersection. An absent name list stands for every backend, so each operation settles the "all"
 * cases first and only then reads `names`. Name lookups are linear searches over the other side's
 * list.
 */
#include "types/backend_set.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace quilm::types {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

// Each name is trimmed, dropped if nothing is left and ASCII-lower-cased, then the whole list is
// sorted and deduplicated: {" DuckDB", "duckdb", ""} gives {"duckdb"}.
std::vector<std::string> normalize_backend_names(std::vector<std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    std::string_view trimmed = trim_unicode(name);
    if (!trimmed.empty()) out.push_back(ascii_lower(trimmed));
  }
  sort_unique(out);
  return out;
}

bool BackendSet::is_subset_of(const BackendSet& other) const {
  // "All" is a subset only of "all", and any list is a subset of "all". An empty list is a subset
  // of every list, since all_of over nothing is true.
  if (is_all()) return other.is_all();
  if (other.is_all()) return true;
  return std::all_of(names->begin(), names->end(),
                     [&](const std::string& name) { return contains(*other.names, name); });
}

std::string BackendSet::to_display_string() const {
  if (is_all()) return "all";
  std::string out = "[";
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (i > 0) out += ", ";
    out += (*names)[i];
  }
  return out + "]";
}

BackendSet BackendSet::intersect(const BackendSet& other) const {
  // With "all" on one side the other side comes back as it is, unsorted and with any duplicates;
  // only the list-and-list case goes through sort_unique.
  if (is_all()) return other;
  if (other.is_all()) return *this;
  std::vector<std::string> common;
  for (const auto& name : *names) {
    if (contains(*other.names, name)) common.push_back(name);
  }
  sort_unique(common);
  return of(std::move(common));
}

}  // namespace quilm::types
