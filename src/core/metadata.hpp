// Model metadata: the YAML record of a model's metadata block, and the reading of a SQL file's
// text into no block, one block at its top, or the sections of a multi-model file (each headed
// by a line "--- name: <model> ---") with the byte ranges of their bodies.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/config.hpp"
#include "yaml/record.hpp"

namespace quilm::core {

// A column test: a plain name, or a name with parameters (a one-key mapping, usually).
struct ColumnTest {
  std::variant<std::string, std::map<std::string, yaml::Value>> value;
  bool operator==(const ColumnTest&) const = default;
};

struct ColumnMetadata {
  std::optional<DataLatency> data_latency;
  std::optional<std::string> description;
  std::vector<ColumnTest> tests;
  std::optional<std::string> default_value;  // key `default`
  std::optional<std::string> backfill;
  bool operator==(const ColumnMetadata&) const = default;
};

// One row of test data: column name to value.
using TestRow = std::map<std::string, yaml::Value>;

struct TestConfig {
  std::string model;
  std::optional<std::string> target_cte;
  std::map<std::string, std::vector<TestRow>> inputs;
  std::vector<TestRow> expect;
  std::optional<std::uint32_t> cases;
  std::optional<bool> check_order;
  bool operator==(const TestConfig&) const = default;
};

enum class SchemaEvolutionStrategy : std::uint8_t { AlterAndBackfill, FullRefresh };

struct SchemaEvolutionConfig {
  SchemaEvolutionStrategy strategy = SchemaEvolutionStrategy::AlterAndBackfill;
  bool operator==(const SchemaEvolutionConfig&) const = default;
};

struct ModelMetadata {
  std::optional<std::string> name;
  std::optional<Materialization> materialization;
  std::optional<IncrementalConfig> incremental;
  std::optional<std::string> target;
  std::vector<std::string> tags;
  std::optional<std::string> owner;
  std::optional<std::string> description;
  std::map<std::string, ColumnMetadata> columns;
  std::map<std::string, yaml::Value> backend_hints;
  std::optional<TestConfig> test;
  std::optional<SchemaEvolutionConfig> schema_evolution;
  std::optional<TableFormat> format;
  bool operator==(const ModelMetadata&) const = default;
};

const yaml::RecordLayout<ModelMetadata>& record_layout(std::type_identity<ModelMetadata>);
const yaml::RecordLayout<ColumnMetadata>& record_layout(std::type_identity<ColumnMetadata>);
const yaml::RecordLayout<TestConfig>& record_layout(std::type_identity<TestConfig>);
const yaml::RecordLayout<SchemaEvolutionConfig>& record_layout(
    std::type_identity<SchemaEvolutionConfig>);

// Reads the YAML text of one metadata block. Unknown keys of the record itself fail.
yaml::Result<ModelMetadata> read_model_metadata(std::string_view yaml_text);

struct MetadataError {
  struct Yaml {
    yaml::Error error;
    bool operator==(const Yaml&) const = default;
  };
  struct EmptyName {
    std::size_t line;
    bool operator==(const EmptyName&) const = default;
  };
  struct UnexpectedLine {
    std::size_t line;
    bool operator==(const UnexpectedLine&) const = default;
  };
  struct Unclosed {
    std::size_t line;
    bool operator==(const Unclosed&) const = default;
  };
  std::variant<Yaml, EmptyName, UnexpectedLine, Unclosed> value;  // lines count from 1
  bool operator==(const MetadataError&) const = default;
};

struct ModelSection {
  ModelMetadata metadata;  // `name` is the header's name
  std::size_t body_start;  // just after the closing `---` line and its terminator
  std::size_t body_end;    // the next header line's start, or the text's length
  bool operator==(const ModelSection&) const = default;
};

struct MetadataBlock {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Single {
    ModelMetadata metadata;
    bool operator==(const Single&) const = default;
  };
  struct Multi {
    std::vector<ModelSection> sections;  // at least one, in file order
    bool operator==(const Multi&) const = default;
  };
  struct Error {
    MetadataError error;
    bool operator==(const Error&) const = default;
  };
  std::variant<None, Single, Multi, Error> value;
  bool operator==(const MetadataBlock&) const = default;
};

MetadataBlock parse_model_metadata(std::string_view text);

// The multi-model reading: `Multi`, `None` (no header) or `Error`.
MetadataBlock parse_multi_model_sections(std::string_view text);

}  // namespace quilm::core
