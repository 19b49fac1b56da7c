/*
 * Computes the per-project queries from the stored inputs alone. The sources text is read in its
 * map form for the declared sources, their parse error and their doubled keys, and in its list
 * form first for the column type errors. The configuration text is parsed once, by
 * ProjectConfigQuery, and the active-backends query fetches that result instead of parsing the
 * text again.
 */
#include "db/project_queries.hpp"

#include <utility>

#include "core/config.hpp"
#include "db/sources_yaml.hpp"
#include "types/type_parse.hpp"

namespace quilm::db {
SourcesConfigQuery::Value SourcesConfigQuery::compute(const Database& db, ProjectInput project) {
  const auto text = db.sources_yaml(project);
  if (text->empty()) return {};
  auto parsed = parse_sources_config(*text);
  if (!parsed) return {};
  return std::move(parsed).value();
}

SourcesYamlErrorQuery::Value SourcesYamlErrorQuery::compute(const Database& db,
                                                            ProjectInput project) {
  const auto text = db.sources_yaml(project);
  if (text->empty()) return std::nullopt;
  auto parsed = RawConfig::from_yaml(*text);
  // Only the map form is checked, so a text that reads in that form has no error to report.
  if (parsed) return std::nullopt;
  const yaml::Error& error = parsed.error();
  YamlParseError result{std::nullopt, std::nullopt, error.message};
  if (error.position) {
    result.line = error.position->line + 1;
    result.column = error.position->column + 1;
  }
  return result;
}

SourcesTypeErrorsQuery::Value SourcesTypeErrorsQuery::compute(const Database& db,
                                                              ProjectInput project) {
  const auto text = db.sources_yaml(project);
  if (text->empty()) return {};
  std::vector<SourceTypeError> errors;
  auto check = [&](const std::string& source, const std::string& table, const std::string& column,
                   const std::optional<std::string>& type) {
    // A column without a type is never checked. A column whose type text does not parse is
    // recorded with that text as written.
    if (type && !types::parse_type_text(*type)) errors.push_back({source, table, column, *type});
  };
  // The list form is tried first, and the map form only when the list form fails. When neither
  // form reads, `errors` stays empty.
  if (auto listed = RawSourcesConfig::from_yaml(*text)) {
    for (const RawSource& source : listed.value().sources)
      for (const RawTable& table : source.tables)
        for (const RawColumn& column : table.columns)
          check(source.name, table.name, column.name, column.type);
  } else if (auto mapped = RawConfig::from_yaml(*text)) {
    for (const auto& [source_name, source] : mapped.value().sources.entries)
      for (const auto& [table_name, table] : source.tables.entries)
        for (const RawColumn2& column : table.columns)
          check(source_name, table_name, column.name, column.type);
  }
  return errors;
}

SourcesDuplicateKeysQuery::Value SourcesDuplicateKeysQuery::compute(const Database& db,
                                                                    ProjectInput project) {
  // There is no empty check here: duplicate_source_keys itself returns none for an empty text or
  // one whose map form fails.
  return duplicate_source_keys(*db.sources_yaml(project));
}

ResolveSourceQuery::Value ResolveSourceQuery::compute(const Database& db, ResolveSourceArgs args) {
  const auto& [project, source_name, table_name] = db.fields(args);
  const auto config = sources_config(db, project);
  for (const core::SourceDef& source : config->sources) {
    if (source.name != source_name) continue;
    // Names are compared exactly, and the first matching table is returned as a copy.
    for (const core::SourceTableDef& table : source.tables)
      if (table.name == table_name) return table;
    return std::nullopt;  // only the first source of that name is searched
  }
  return std::nullopt;
}

ProjectSeedsQuery::Value ProjectSeedsQuery::compute(const Database& db, ProjectInput project) {
  // The seeds come from the file list stored with the project, not from a fresh listing of the
  // disk.
  return core::seeds_of_files(*db.project_files(project));
}

ProjectSourcesQuery::Value ProjectSourcesQuery::compute(const Database& db, ProjectInput project) {
  return core::source_yaml_files_of_files(*db.project_files(project));
}

ProjectConfigQuery::Value ProjectConfigQuery::compute(const Database& db, ProjectInput project) {
  const auto text = db.quilm_yml_text(project);
  if (text->empty()) return std::nullopt;
  auto config = core::read_config(*text);
  if (!config) return std::nullopt;
  return std::move(config).value();
}

ProjectActiveBackendsQuery::Value ProjectActiveBackendsQuery::compute(const Database& db,
                                                                      ProjectInput project) {
  const auto config = inc::fetch<ProjectConfigQuery>(db, project);
  // When the configuration is absent or does not parse, the result is nullopt without calling
  // active_backends, so callers can tell "no configuration" apart from an empty list.
  if (!*config) return std::nullopt;
  return core::active_backends(**config);
}

ProjectUnstableSchemaQuery::Value ProjectUnstableSchemaQuery::compute(const Database& db,
                                                                      ProjectInput project) {
  // The raw text, even when it is empty, goes straight to unstable_schema_from_config, so this
  // result does not depend on the whole configuration parsing.
  return core::unstable_schema_from_config(*db.quilm_yml_text(project));
}

}  // namespace quilm::db
