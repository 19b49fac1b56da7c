// The project's sources file in its two forms. The map form (`sources: {raw: {tables: {orders:
// {columns: [...]}}}}`) declares the sources the rest of the system uses; the list form
// (`sources: [{name: raw, tables: [{name: orders, columns: [...]}]}]`) is read only to check the
// declared column types. Both readings run on the same text; a text whose `sources` holds entries
// reads in at most one of them.
//
// Reading errors carry the path of the failing value and its position ("sources.raw: invalid
// type: ... at line 2 column 3"). Sources and tables keep the document's order; a name written
// twice keeps its later definition at the place of the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/config.hpp"
#include "core/sources_config.hpp"
#include "yaml/record.hpp"

namespace quilm::db {

// ---- Map form ----

// One entry of `columns`; it becomes a core::SourceColumnDef when the table is converted, its type
// text kept until then so that a type that does not read can be reported.
struct RawColumn2 {
  std::string name;
  std::optional<std::string> type;
  std::optional<std::string> description;
  std::optional<core::DataLatency> data_latency;
  bool operator==(const RawColumn2&) const = default;
};

struct RawTableDef {
  std::optional<std::string> identifier;
  std::optional<std::string> description;
  std::vector<RawColumn2> columns;
  bool operator==(const RawTableDef&) const = default;
};

struct RawSourceDef {
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> description;
  yaml::OrderedMap<RawTableDef> tables;
  bool operator==(const RawSourceDef&) const = default;
};

struct RawConfig {
  yaml::OrderedMap<RawSourceDef> sources;
  bool operator==(const RawConfig&) const = default;

  static yaml::Result<RawConfig> from_yaml(std::string_view text);
};

// ---- List form ----

struct RawColumn {
  std::string name;
  std::optional<std::string> type;  // as written, not trimmed
  bool operator==(const RawColumn&) const = default;
};

struct RawTable {
  std::string name;
  std::vector<RawColumn> columns;
  bool operator==(const RawTable&) const = default;
};

struct RawSource {
  std::string name;
  std::vector<RawTable> tables;
  bool operator==(const RawSource&) const = default;
};

struct RawSourcesConfig {
  std::vector<RawSource> sources;
  bool operator==(const RawSourcesConfig&) const = default;

  static yaml::Result<RawSourcesConfig> from_yaml(std::string_view text);
};

const yaml::RecordLayout<RawColumn2>& record_layout(std::type_identity<RawColumn2>);
const yaml::RecordLayout<RawTableDef>& record_layout(std::type_identity<RawTableDef>);
const yaml::RecordLayout<RawSourceDef>& record_layout(std::type_identity<RawSourceDef>);
const yaml::RecordLayout<RawConfig>& record_layout(std::type_identity<RawConfig>);
const yaml::RecordLayout<RawColumn>& record_layout(std::type_identity<RawColumn>);
const yaml::RecordLayout<RawTable>& record_layout(std::type_identity<RawTable>);
const yaml::RecordLayout<RawSource>& record_layout(std::type_identity<RawSource>);
const yaml::RecordLayout<RawSourcesConfig>& record_layout(std::type_identity<RawSourcesConfig>);

// ---- Conversion of the map form ----

// The column's type text read as a SQL type; a type that does not read leaves it absent.
core::SourceColumnDef convert_source_column(const RawColumn2& raw);
core::SourceDef convert_source_def(std::string name, const RawSourceDef& raw);
core::SourcesConfig convert_sources_config(const RawConfig& raw);

// The map form read and converted.
yaml::Result<core::SourcesConfig> parse_sources_config(std::string_view text);

// A source or table key of the map form written a second time in its mapping: the reading keeps
// the later definition, and the earlier one is lost. `source` is the source's key; `table` the
// table's key when a table is doubled. Places count from 0, columns in characters; `width` is
// the key's extent on its line.
struct DuplicateSourceKey {
  std::string source;
  std::optional<std::string> table;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t width = 0;
  std::uint64_t replaced_line = 0;  // the line of the key it replaces
  bool operator==(const DuplicateSourceKey&) const = default;
};

// Every later key of a doubled source or table name, in document order; none when the map form
// does not read (its error is reported instead). Doubled keys inside a source, table or column
// record fail the reading, and columns are a list: neither is found here.
std::vector<DuplicateSourceKey> duplicate_source_keys(std::string_view text);

}  // namespace quilm::db
