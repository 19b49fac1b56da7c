/*
 * Reads a sources YAML text in two shapes: the map form (RawConfig, with sources and tables keyed
 * by name) and the list form (RawSourcesConfig, with named list items). The record_layout
 * functions tell the yaml reader which keys each record takes; unknown keys are skipped.
 * parse_sources_config reads the map form and converts it to core definitions, keeping a column
 * whose type does not parse but without its type. duplicate_source_keys parses the same text again
 * as a raw event stream, so it can find source and table names written twice, which the record
 * reader folds into one entry.
 */
#include "db/sources_yaml.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "yaml/document.hpp"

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
  // The layout is built once, on first call, as a function-local static and returned by reference.
  // Only `name` is required. `data_latency` is read through core::read_data_latency and left empty
  // when absent.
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
  // Every key is optional, so an empty mapping reads as a table with no identifier, no description
  // and no columns.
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
  // The list form reads only a column's name and type; keys such as `description` are skipped as
  // unknown.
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
  // Both forms share kReadOptions, so a text without a document reads as an empty record rather
  // than as an error.
  return yaml::read_text<RawConfig>(text, kReadOptions);
}

yaml::Result<RawSourcesConfig> RawSourcesConfig::from_yaml(std::string_view text) {
  return yaml::read_text<RawSourcesConfig>(text, kReadOptions);
}

core::SourceColumnDef convert_source_column(const RawColumn2& raw) {
  // `data_type` starts empty and is set only when the type text parses. An unparsable type leaves
  // the column declared but untyped, and SourcesTypeErrorsQuery reports it.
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
    // Each table keeps its key as its name, its converted columns, and its identifier and
    // description as read.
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
  // The yaml error is passed on unchanged; conversion runs only on a successful read.
  if (!raw) return raw.error();
  return convert_sources_config(raw.value());
}

namespace {

using yaml::detail::Event;
using yaml::detail::EventKind;
using yaml::detail::last_value;
using yaml::detail::mapping_entries;
using yaml::Mark;

std::uint64_t key_width(const Event& key) {
  std::uint64_t characters = 0;
  // Counts characters rather than bytes by skipping UTF-8 continuation bytes (those of the form
  // 10xxxxxx). For example, "café" is 5 bytes but 4 characters.
  for (const char c : key.text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const bool quoted =
      key.style == yaml::ScalarStyle::SingleQuoted || key.style == yaml::ScalarStyle::DoubleQuoted;
  // A quoted key adds its two quote marks, so the key 'ab' has width 4.
  return characters + (quoted ? 2 : 0);
}

}  // namespace

std::vector<DuplicateSourceKey> duplicate_source_keys(std::string_view text) {
  // Only texts whose map form reads are scanned, so a broken file reports its parse error and no
  // doubled keys.
  if (text.empty() || !RawConfig::from_yaml(text)) return {};
  const yaml::detail::Stream stream = yaml::detail::parse_stream(text, kReadOptions);
  const std::vector<Event>& events = stream.events;
  std::vector<DuplicateSourceKey> doubled;
  // The entries of a mapping of names (of `source`'s tables, else of the sources), each doubled
  // name noted at its later key.
  const auto names = [&](std::uint32_t mapping, const std::optional<std::string>& source) {
    // Each entry pairs the event index of a key with the event index of its value.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries = mapping_entries(events, mapping);
    std::map<std::string, std::uint32_t> keys;
    for (const auto& [key, value] : entries) {
      // A key that is not a scalar has no text to compare by, so it is skipped.
      if (events[key].kind != EventKind::Scalar) continue;
      const std::string& name = events[key].text;
      // try_emplace leaves the stored index as it is when the name is already present, and `first`
      // is false for that repeat.
      const auto [earlier, first] = keys.try_emplace(name, key);
      if (first) continue;
      const Mark& at = events[key].mark;
      // For a doubled source, source_name is the doubled name and table_name is empty. For a
      // doubled table, source_name is its source and table_name is the table. The position given
      // is the later key's, alongside the earlier key's line.
      doubled.push_back({source.value_or(name), source ? std::optional(name) : std::nullopt,
                         at.line, at.column, key_width(events[key]),
                         events[earlier->second].mark.line});
      earlier->second = key;
    }
    return entries;
  };
  const std::optional<std::uint32_t> sources = last_value(events, 0, "sources");
  // A text with no `sources` key has nothing to double.
  if (!sources) return {};
  // `names` returns every entry, the doubled ones included, so each definition of a doubled source
  // has its own tables checked.
  for (const auto& [key, value] : names(*sources, std::nullopt)) {
    if (events[key].kind != EventKind::Scalar) continue;
    // Every definition's own tables: the earlier one's are lost with it, and shown all the same.
    if (const std::optional<std::uint32_t> tables = last_value(events, value, "tables"))
      names(*tables, events[key].text);
  }
  // Each source's doubled tables are appended as that source is scanned, after all doubled
  // sources. A stable sort by line and column puts the whole list in document order, and equal
  // positions keep the order they were found in.
  std::stable_sort(doubled.begin(), doubled.end(),
                   [](const DuplicateSourceKey& a, const DuplicateSourceKey& b) {
                     return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                   });
  return doubled;
}

}  // namespace quilm::db
