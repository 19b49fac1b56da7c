/*
 * Reads source YAML files, from bytes already loaded, into SourceInfo records.
 * parse_source_yaml_text checks that the bytes are UTF-8 and reads them through the RawSourceYaml
 * layout. It then refuses a set materialization, a missing `columns` key or a malformed name
 * before it converts the columns. source_yaml_files_of_files groups each scan path's files by
 * directory and skips any YAML file that has a CSV of the same stem beside it. It silently drops
 * files whose bytes are absent or that fail to parse, then fills in `parts` and sorts the result.
 */
#include "core/sources.hpp"

#include <algorithm>
#include <map>

#include "core/file_io.hpp"
#include "core/scan_paths.hpp"

namespace quilm::core {
namespace fs = std::filesystem;
using yaml::field;

namespace {

// The stem as text; empty when it is not UTF-8.
std::string stem_text(const fs::path& file) {
  // For "a/orders.yml" this gives "orders". A stem that is not UTF-8 becomes "", so that source's
  // `parts` ends in an empty string.
  std::string stem = file.filename().stem().native();
  return is_utf8(stem) ? stem : std::string();
}

bool valid_qualified_name(const std::string& name) {
  // The name needs a dot, and not at either end: "raw.orders" and "a.b.c" pass, while "orders",
  // ".orders" and "orders." fail.
  return name.find('.') != std::string::npos && !name.starts_with('.') && !name.ends_with('.');
}

}  // namespace

const yaml::RecordLayout<RawSourceYaml>& record_layout(std::type_identity<RawSourceYaml>) {
  // Unknown keys are skipped, so extra keys in a source file never fail it; the static layout is
  // built on the first call only.
  static const yaml::RecordLayout<RawSourceYaml> layout{
      "struct RawSourceYaml",
      yaml::UnknownKeys::Skip,
      {field("description", &RawSourceYaml::description), field("columns", &RawSourceYaml::columns),
       field("name", &RawSourceYaml::name),
       field("materialization", &RawSourceYaml::materialization)}};
  return layout;
}

Result<std::vector<ColumnSpec>, SourceYamlError> convert_source_columns(
    const std::vector<RawColumn>& columns) {
  return convert_declared_columns<SourceYamlError>(columns);
}

Result<SourceInfo, SourceYamlError> parse_source_yaml_text(const fs::path& path,
                                                           std::string bytes) {
  auto text = utf8_text(std::move(bytes));
  if (!text) return SourceYamlError{SourceYamlError::Io{path, text.error().message}};
  yaml::Result<RawSourceYaml> raw = yaml::read_text<RawSourceYaml>(text.value());
  if (!raw) return SourceYamlError{SourceYamlError::Yaml{path, raw.error().message}};
  const RawSourceYaml& r = raw.value();
  // `materialization: ~` is accepted. Because this check runs before the columns check, a file
  // with both faults reports MaterializationNotAllowed.
  if (r.materialization && !r.materialization->is_null())
    return SourceYamlError{SourceYamlError::MaterializationNotAllowed{}};
  // Only an absent `columns` key fails here; an empty list passes with no columns.
  if (!r.columns) return SourceYamlError{SourceYamlError::MissingColumns{}};
  if (r.name && !valid_qualified_name(*r.name))
    return SourceYamlError{SourceYamlError::InvalidName{*r.name}};
  auto columns = convert_source_columns(*r.columns);
  if (!columns) return columns.error();
  // Here `parts` holds the stem alone; source_yaml_files_of_files replaces it with the full path
  // parts.
  return SourceInfo{path, {stem_text(path)}, std::move(columns).value(), r.description, r.name};
}

std::vector<SourceInfo> source_yaml_files_of_files(const ProjectFiles& project_files) {
  std::vector<SourceInfo> sources;
  for (const std::vector<ScannedFile>& files : project_files.scanned) {
    // Files grouped by the directory that holds them, each group in walk order.
    std::map<fs::path, std::vector<const ScannedFile*>> groups;
    // The map orders the directory groups by path, and each group keeps the scan order of its
    // files.
    for (const ScannedFile& file : files) groups[file.entry.path.parent_path()].push_back(&file);
    for (const auto& [dir, group] : groups) {
      for (const ScannedFile* file : group) {
        const fs::path& path = file->entry.path;
        if (path.extension() != ".yml" && path.extension() != ".yaml") continue;
        fs::path stem = path.filename().stem();
        // The match is on the exact ".csv" extension, so a seed's sidecar, whether spelled .yml or
        // .yaml, is never read as a source.
        bool is_sidecar = std::any_of(group.begin(), group.end(), [&](const ScannedFile* other) {
          const fs::path& p = other->entry.path;
          return p.extension() == ".csv" && p.filename().stem() == stem;
        });
        if (is_sidecar) continue;
        auto bytes = project_files.bytes.find(path);
        if (bytes == project_files.bytes.end()) continue;
        auto parsed = parse_source_yaml_text(path, bytes->second);
        // A failing file is dropped without a report, which is why the list as a whole never
        // fails.
        if (!parsed) continue;
        SourceInfo source = std::move(parsed).value();
        // The scan directories come first, then the stem, so "m/raw/orders.yml" under scan path m
        // gives ["raw", "orders"].
        source.parts = file->directories;
        source.parts.push_back(stem_text(path));
        sources.push_back(std::move(source));
      }
    }
  }
  // The sort is stable, so equal `parts`, such as orders.yml and orders.yaml in one directory,
  // keep their group order.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const SourceInfo& a, const SourceInfo& b) { return a.parts < b.parts; });
  return sources;
}

}  // namespace quilm::core
