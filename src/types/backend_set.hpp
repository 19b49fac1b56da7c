// Sets of database backend names (duckdb, spark, ...) that function definitions declare or
// imply, or the set of all backends: normalisation of written lists, subset test, text and
// intersection.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quilm::types {

struct BackendSet {
  // Absent: all backends. Present: exactly these names (possibly none).
  std::optional<std::vector<std::string>> names;

  static BackendSet all() { return {}; }
  static BackendSet of(std::vector<std::string> names) { return {std::move(names)}; }
  bool is_all() const { return !names.has_value(); }

  // Names compare exactly (case-sensitive).
  bool is_subset_of(const BackendSet& other) const;
  // "all", or "[a, b]" in list order.
  std::string to_display_string() const;
  // Lists of both sides give a sorted list without duplicates; with all backends on one side the
  // other side is copied unchanged.
  BackendSet intersect(const BackendSet& other) const;

  bool operator==(const BackendSet&) const = default;
};

// Trims Unicode white space, drops empty names, ASCII-lower-cases, sorts by bytes and removes
// duplicates.
std::vector<std::string> normalize_backend_names(std::vector<std::string> names);

}  // namespace quilm::types
