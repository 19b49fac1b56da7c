#include "db/sources_yaml.hpp"

#include <utility>

#include "types/type_parse.hpp"

namespace quilm::db {

using yaml::field;
using yaml::required;
using yaml::UnknownKeys;

namespace {

// A text without any document declares nothing rather than failing.
constexpr yaml::ReadOptions kReadOptions{.empty_text_is_empty_value = true};

// A table written `t: null` or `t: ~` (YAML writers emit a null for an empty value) is read as
// `t:` is, a table without columns, instead of failing the whole file.
RawTableDef read_table_def(const yaml::Node& node) {
  if (node.is_null_value()) return RawTableDef{};
  return yaml::Read<RawTableDef>::read(node);
}

}  // namespace

const yaml::RecordLayout<RawColumn2>& record_layout(std::type_identity<RawColumn2>) {
  static const yaml::RecordLayout<RawColumn2> layout{
      "struct RawColumn2",
      UnknownKeys::Skip,
      {required("name", &RawColumn2::name), field("type", &RawColumn2::type),
       field("description", &RawColumn2::description),
       field("data_latency", &RawColumn2::data_latency,
             yaml::optional_of(core::read_data_latency))}};
  return layout;
}

const yaml::RecordLayout<RawTableDef>& record_layout(std::type_identity<RawTableDef>) {
  static const yaml::RecordLayout<RawTableDef> layout{
      "struct RawTableDef",
      UnknownKeys::Skip,
      {field("identifier", &RawTableDef::identifier),
       field("description", &RawTableDef::description),
       field("columns", &RawTableDef::columns)}};
  return layout;
}

const yaml::RecordLayout<RawSourceDef>& record_layout(std::type_identity<RawSourceDef>) {
  static const yaml::RecordLayout<RawSourceDef> layout{
      "struct RawSourceDef",
      UnknownKeys::Skip,
      {field("database", &RawSourceDef::database), field("schema", &RawSourceDef::schema),
       field("description", &RawSourceDef::description),
       field("tables", &RawSourceDef::tables, yaml::ordered_map_of(read_table_def))}};
  return layout;
}

const yaml::RecordLayout<RawConfig>& record_layout(std::type_identity<RawConfig>) {
  static const yaml::RecordLayout<RawConfig> layout{
      "struct RawConfig", UnknownKeys::Skip, {field("sources", &RawConfig::sources)}};
  return layout;
}

const yaml::RecordLayout<RawColumn>& record_layout(std::type_identity<RawColumn>) {
  static const yaml::RecordLayout<RawColumn> layout{
      "struct RawColumn",
      UnknownKeys::Skip,
      {required("name", &RawColumn::name), field("type", &RawColumn::type)}};
  return layout;
}

const yaml::RecordLayout<RawTable>& record_layout(std::type_identity<RawTable>) {
  static const yaml::RecordLayout<RawTable> layout{
      "struct RawTable",
      UnknownKeys::Skip,
      {required("name", &RawTable::name), field("columns", &RawTable::columns)}};
  return layout;
}

const yaml::RecordLayout<RawSource>& record_layout(std::type_identity<RawSource>) {
  static const yaml::RecordLayout<RawSource> layout{
      "struct RawSource",
      UnknownKeys::Skip,
      {required("name", &RawSource::name), field("tables", &RawSource::tables)}};
  return layout;
}

const yaml::RecordLayout<RawSourcesConfig>& record_layout(std::type_identity<RawSourcesConfig>) {
  static const yaml::RecordLayout<RawSourcesConfig> layout{
      "struct RawSourcesConfig", UnknownKeys::Skip, {field("sources", &RawSourcesConfig::sources)}};
  return layout;
}

yaml::Result<RawConfig> RawConfig::from_yaml(std::string_view text) {
  return yaml::read_text<RawConfig>(text, kReadOptions);
}

yaml::Result<RawSourcesConfig> RawSourcesConfig::from_yaml(std::string_view text) {
  return yaml::read_text<RawSourcesConfig>(text, kReadOptions);
}

core::SourceColumnDef convert_source_column(const RawColumn2& raw) {
  core::SourceColumnDef column{raw.name, raw.description, raw.data_latency, std::nullopt};
  if (raw.type) {
    types::TypeParseResult parsed = types::parse_type_text(*raw.type);
    if (parsed) column.data_type = std::move(parsed).value();
  }
  return column;
}

core::SourceDef convert_source_def(std::string name, const RawSourceDef& raw) {
  core::SourceDef source{std::move(name), {}, raw.database, raw.schema, raw.description};
  source.tables.reserve(raw.tables.entries.size());
  for (const auto& [table_name, table] : raw.tables.entries) {
    std::vector<core::SourceColumnDef> columns;
    columns.reserve(table.columns.size());
    for (const RawColumn2& column : table.columns) columns.push_back(convert_source_column(column));
    source.tables.push_back(
        {table_name, std::move(columns), table.identifier, table.description});
  }
  return source;
}

core::SourcesConfig convert_sources_config(const RawConfig& raw) {
  core::SourcesConfig config;
  config.sources.reserve(raw.sources.entries.size());
  for (const auto& [name, source] : raw.sources.entries)
    config.sources.push_back(convert_source_def(name, source));
  return config;
}

yaml::Result<core::SourcesConfig> parse_sources_config(std::string_view text) {
  yaml::Result<RawConfig> raw = RawConfig::from_yaml(text);
  if (!raw) return raw.error();
  return convert_sources_config(raw.value());
}

}  // namespace quilm::db
