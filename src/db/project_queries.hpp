// The queries keyed by one project: its declared sources and why they cannot be read, the declared
// column types that are no SQL types, one declared table, the seeds and source YAML files found on
// disk, and the two settings read from its configuration text (active backends, unstable schema).
//
// The seeds and source files are built from the files read once when the project was registered
// (its `files`): later changes on disk do not reach them. The backends and the unstable flag read
// the stored `quilm_yml_text`. None of these reads the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/seeds.hpp"
#include "core/sources.hpp"
#include "core/sources_config.hpp"
#include "db/database.hpp"
#include "db/sources_yaml.hpp"

namespace quilm::db {

// Why the map form of the sources file cannot be read. `line` and `column` (from 1, the column in
// characters) are present exactly when the failure has a position; the message already names it.
struct YamlParseError {
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  std::string message;
  bool operator==(const YamlParseError&) const = default;
};

// A column type of the list form that does not read as a SQL type.
struct SourceTypeError {
  std::string source_name;
  std::string table_name;
  std::string column_name;
  std::string type_name;  // as written, not trimmed
  bool operator==(const SourceTypeError&) const = default;
};

// ---- Query declarations ----

// The declared sources; none when the text is empty or its map form does not read.
struct SourcesConfigQuery : DatabaseQuery<ProjectInput, core::SourcesConfig> {
  static constexpr std::string_view name = "sources_config";
  static Value compute(const Database& db, ProjectInput project);
};

// This and the type errors are durability firewalls, as the checks of every model reading a source
// read them: those hold after a sources edit that leaves the errors as they were.
struct SourcesYamlErrorQuery : DatabaseQuery<ProjectInput, std::optional<YamlParseError>> {
  static constexpr std::string_view name = "sources_yaml_error";
  static constexpr bool durability_firewall = true;
  static Value compute(const Database& db, ProjectInput project);
};

// The declared column types that are no SQL type, read through whichever form reads (the list
// form first), in document order; none when neither does (the map form's error is reported apart).
struct SourcesTypeErrorsQuery : DatabaseQuery<ProjectInput, std::vector<SourceTypeError>> {
  static constexpr std::string_view name = "sources_type_errors";
  static constexpr bool durability_firewall = true;
  static Value compute(const Database& db, ProjectInput project);
};

// The source and table keys written twice in the map form (`duplicate_source_keys`). A durability
// firewall: the sources file's own diagnostics hold after an edit that doubles nothing new.
struct SourcesDuplicateKeysQuery
    : DatabaseQuery<ProjectInput, std::vector<DuplicateSourceKey>> {
  static constexpr std::string_view name = "sources_duplicate_keys";
  static constexpr bool durability_firewall = true;
  static Value compute(const Database& db, ProjectInput project);
};

// The table declared under exactly this source key and table key (no case folding, no trimming).
// A durability firewall: every model reading the table holds after an edit of the sources file
// that leaves the table as it was, once this is re-validated, without a walk of its own.
struct ResolveSourceQuery : DatabaseQuery<ResolveSourceArgs, std::optional<core::SourceTableDef>> {
  static constexpr std::string_view name = "resolve_source";
  static constexpr bool durability_firewall = true;
  static Value compute(const Database& db, ResolveSourceArgs args);
};

// The seeds and source YAML files of the files the project was registered with.
struct ProjectSeedsQuery : DatabaseQuery<ProjectInput, std::vector<core::SeedInfo>> {
  static constexpr std::string_view name = "project_seeds";
  static Value compute(const Database& db, ProjectInput project);
};

struct ProjectSourcesQuery : DatabaseQuery<ProjectInput, std::vector<core::SourceInfo>> {
  static constexpr std::string_view name = "project_sources";
  static Value compute(const Database& db, ProjectInput project);
};

// The project's configuration, parsed from the tracked `quilm.yml` text: the one parse of that
// text for the queries that read the configuration. None when the text is empty (no file, or one
// that could not be read) or does not parse.
struct ProjectConfigQuery : DatabaseQuery<ProjectInput, std::optional<core::Config>> {
  static constexpr std::string_view name = "project_config";
  static Value compute(const Database& db, ProjectInput project);
};

// Reads the project's configuration (project_config).
struct ProjectActiveBackendsQuery
    : DatabaseQuery<ProjectInput, std::optional<std::vector<std::string>>> {
  static constexpr std::string_view name = "project_active_backends";
  static Value compute(const Database& db, ProjectInput project);
};

struct ProjectUnstableSchemaQuery : DatabaseQuery<ProjectInput, bool> {
  static constexpr std::string_view name = "project_unstable_schema";
  static Value compute(const Database& db, ProjectInput project);
};

// ---- Calls ----

inline std::shared_ptr<const core::SourcesConfig> sources_config(const Database& db,
                                                                 ProjectInput project) {
  return inc::fetch<SourcesConfigQuery>(db, project);
}
inline std::shared_ptr<const std::optional<YamlParseError>> sources_yaml_error(
    const Database& db, ProjectInput project) {
  return inc::fetch<SourcesYamlErrorQuery>(db, project);
}
inline std::shared_ptr<const std::vector<SourceTypeError>> sources_type_errors(
    const Database& db, ProjectInput project) {
  return inc::fetch<SourcesTypeErrorsQuery>(db, project);
}
inline std::shared_ptr<const std::vector<DuplicateSourceKey>> sources_duplicate_keys(
    const Database& db, ProjectInput project) {
  return inc::fetch<SourcesDuplicateKeysQuery>(db, project);
}
inline std::shared_ptr<const std::optional<core::SourceTableDef>> resolve_source(
    const Database& db, ProjectInput project, std::string source_name, std::string table_name) {
  return inc::fetch<ResolveSourceQuery>(
      db, db.intern<ResolveSourceArgs>(project, std::move(source_name), std::move(table_name)));
}
inline std::shared_ptr<const std::vector<core::SeedInfo>> project_seeds(const Database& db,
                                                                        ProjectInput project) {
  return inc::fetch<ProjectSeedsQuery>(db, project);
}
inline std::shared_ptr<const std::vector<core::SourceInfo>> project_sources(const Database& db,
                                                                            ProjectInput project) {
  return inc::fetch<ProjectSourcesQuery>(db, project);
}
inline std::shared_ptr<const std::optional<core::Config>> project_config(const Database& db,
                                                                        ProjectInput project) {
  return inc::fetch<ProjectConfigQuery>(db, project);
}
inline std::shared_ptr<const std::optional<std::vector<std::string>>> project_active_backends(
    const Database& db, ProjectInput project) {
  return inc::fetch<ProjectActiveBackendsQuery>(db, project);
}
inline bool project_unstable_schema(const Database& db, ProjectInput project) {
  return *inc::fetch<ProjectUnstableSchemaQuery>(db, project);
}

}  // namespace quilm::db
