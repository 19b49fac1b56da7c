// Seeds: CSV files below a project's scan paths, each with an optional sidecar (same stem,
// extension `yml`) that pins column types and a materialization. Also the declared-column
// records shared with source YAML files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/scan_paths.hpp"
#include "core/seed_infer.hpp"
#include "base/result.hpp"
#include "types/sql_type.hpp"
#include "yaml/record.hpp"

namespace quilm::core {

// The YAML record of one declared column (sidecars and source YAML files).
struct RawColumn {
  std::string name;
  std::optional<std::string> type;
  bool nullable = true;
  std::optional<std::string> description;
  bool operator==(const RawColumn&) const = default;
};

// A declared column once its type text is read; TEXT when no type is given.
struct ColumnSpec {
  std::string name;
  std::optional<std::string> description;
  types::SqlType data_type;
  bool nullable = true;
  bool operator==(const ColumnSpec&) const = default;
};

// A declared type text that is not a SQL type.
struct InvalidColumnType {
  std::string type_text;
  std::string column_name;
  bool operator==(const InvalidColumnType&) const = default;
};

// The conversion of a declared column, shared by sidecars and source YAML files.
Result<ColumnSpec, InvalidColumnType> declared_column_spec(const RawColumn& raw);

// Converts columns in order; the first type that does not read ends it, as an E.
template <class E>
Result<std::vector<ColumnSpec>, E> convert_declared_columns(const std::vector<RawColumn>& columns) {
  std::vector<ColumnSpec> out;
  for (const RawColumn& raw : columns) {
    auto converted = declared_column_spec(raw);
    if (!converted) return E{converted.error()};
    out.push_back(std::move(converted).value());
  }
  return out;
}

enum class SeedMaterialization : std::uint8_t { Table, Ephemeral, View, MaterializedView };

struct SeedSidecar {
  std::optional<std::vector<ColumnSpec>> columns;  // absent without a (non-empty) `columns` key
  SeedMaterialization materialization = SeedMaterialization::Table;
  bool operator==(const SeedSidecar&) const = default;
};

struct RawSidecar {
  std::optional<yaml::Value> name;  // any non-null value makes the sidecar unusable
  std::optional<std::string> materialization;
  std::optional<std::vector<RawColumn>> columns;
  std::optional<std::string> description;
};

const yaml::RecordLayout<RawColumn>& record_layout(std::type_identity<RawColumn>);
const yaml::RecordLayout<RawSidecar>& record_layout(std::type_identity<RawSidecar>);

struct SidecarError {
  struct NameNotAllowed {
    bool operator==(const NameNotAllowed&) const = default;
  };
  using Io = FileIoError;
  using Yaml = FileYamlError;
  std::variant<NameNotAllowed, Io, Yaml, InvalidColumnType> value;
  bool operator==(const SidecarError&) const = default;
};

struct SeedInfo {
  std::string name;            // the file stem
  std::filesystem::path path;  // root / scan path / directories / file
  std::vector<SeedColumn> columns;
  std::vector<std::string> parts;  // directories below the scan directory, then `name`
  std::optional<SeedSidecar> sidecar;
  bool operator==(const SeedInfo&) const = default;
};

// Every seed of the files of the scan paths, sorted by `parts`; never fails.
std::vector<SeedInfo> seeds_of_files(const ProjectFiles& files);

// The sidecar of a CSV file: its path with the last extension replaced by `yml`.
std::filesystem::path sidecar_path_for(const std::filesystem::path& csv_path);

Result<SeedSidecar, SidecarError> parse_seed_sidecar(std::string_view text,
                                                     const std::filesystem::path& sidecar_path);
Result<std::vector<ColumnSpec>, SidecarError> convert_sidecar_columns(
    const std::vector<RawColumn>& columns);

// Declared types by column name, the later of two equal names winning. Points into `columns`.
std::map<std::string_view, const types::SqlType*> sidecar_columns_by_name(
    const std::vector<ColumnSpec>& columns);

}  // namespace quilm::core
