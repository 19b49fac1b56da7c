// The sources a project declares in its sources file (`sources.yml` at the root): sources by
// key, their tables by key, and the tables' columns with optional types, descriptions and data
// latencies. The query database reads the file into these records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "types/sql_type.hpp"

namespace quilm::core {

struct SourceColumnDef {
  std::string name;
  std::optional<std::string> description;
  std::optional<DataLatency> data_latency;
  std::optional<types::SqlType> data_type;  // absent when no type is given or it does not read
  bool operator==(const SourceColumnDef&) const = default;
};

struct SourceTableDef {
  std::string name;                      // the table's key under `tables`
  std::vector<SourceColumnDef> columns;  // document order; repeated names all kept
  std::optional<std::string> identifier;
  std::optional<std::string> description;
  bool operator==(const SourceTableDef&) const = default;
};

struct SourceDef {
  std::string name;                    // the source's key under `sources`
  std::vector<SourceTableDef> tables;  // document order
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> description;
  bool operator==(const SourceDef&) const = default;
};

struct SourcesConfig {
  std::vector<SourceDef> sources;  // document order
  bool operator==(const SourcesConfig&) const = default;
};

}  // namespace quilm::core
