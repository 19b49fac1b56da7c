// Source YAML files: one YAML file per external table below a project's scan paths, declaring
// its columns (and optionally its description and its schema-qualified name). A YAML file beside
// a CSV file of the same stem belongs to that seed and is not a source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/seeds.hpp"
#include "base/result.hpp"
#include "yaml/record.hpp"

namespace quilm::core {

struct RawSourceYaml {
  std::optional<std::string> description;
  std::optional<std::vector<RawColumn>> columns;
  std::optional<std::string> name;
  std::optional<yaml::Value> materialization;  // any non-null value rejects the file
};

const yaml::RecordLayout<RawSourceYaml>& record_layout(std::type_identity<RawSourceYaml>);

struct SourceInfo {
  std::filesystem::path path;
  std::vector<std::string> parts;  // directories below the scan directory, then the file stem
  std::vector<ColumnSpec> columns;
  std::optional<std::string> description;
  std::optional<std::string> name;  // "schema.table" when given
  bool operator==(const SourceInfo&) const = default;
};

struct SourceYamlError {
  using Io = FileIoError;
  using Yaml = FileYamlError;
  struct MissingColumns {
    bool operator==(const MissingColumns&) const = default;
  };
  struct MaterializationNotAllowed {
    bool operator==(const MaterializationNotAllowed&) const = default;
  };
  struct InvalidName {
    std::string name;
    bool operator==(const InvalidName&) const = default;
  };
  std::variant<Io, Yaml, MissingColumns, MaterializationNotAllowed, InvalidColumnType, InvalidName>
      value;
  bool operator==(const SourceYamlError&) const = default;
};

// Every usable source YAML file of the files of the scan paths (seeds' CSV files among them),
// sorted by `parts`; never fails.
std::vector<SourceInfo> source_yaml_files_of_files(const ProjectFiles& files);

// One file from its bytes, already read; its `parts` is the single stem.
Result<SourceInfo, SourceYamlError> parse_source_yaml_text(const std::filesystem::path& path,
                                                           std::string bytes);

Result<std::vector<ColumnSpec>, SourceYamlError> convert_source_columns(
    const std::vector<RawColumn>& columns);

}  // namespace quilm::core
