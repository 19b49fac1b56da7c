/*
 * Builds a project's seed list from files already scanned and read. Each scanned .csv becomes a
 * seed named by its file stem. The .yml beside it is parsed as a sidecar when its bytes are
 * present, valid UTF-8 and parse. Columns come from the sidecar's declarations where given and are
 * otherwise inferred from the CSV bytes. Sidecar parsing goes through the YAML record layouts
 * defined here, which skip unknown keys, and then converts the declared column types.
 */
#include "core/seeds.hpp"

#include <algorithm>

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "core/scan_paths.hpp"
#include "types/type_parse.hpp"

namespace quilm::core {
namespace fs = std::filesystem;
using yaml::field;
using yaml::required;
using yaml::UnknownKeys;

namespace {

SeedMaterialization seed_materialization(const std::optional<std::string>& text) {
  // Any other text, or none at all, means a table.
  if (text == "ephemeral") return SeedMaterialization::Ephemeral;
  if (text == "view") return SeedMaterialization::View;
  if (text == "materialized_view") return SeedMaterialization::MaterializedView;
  return SeedMaterialization::Table;
}

// Inferred over the first rows without declared columns, else each column the sidecar leaves
// undeclared over every row; the rows are read one at a time either way.
std::vector<SeedColumn> seed_columns(const fs::path& csv, const std::string* bytes,
                                     const std::optional<SeedSidecar>& sidecar) {
  if (!bytes) return {};
  std::optional<std::vector<SeedColumn>> columns;
  // Without declared columns only the first kInferenceRowLimit good rows are read; with them, the
  // undeclared columns are inferred over every row because no limit is passed.
  if (!sidecar || !sidecar->columns) {
    columns = infer_seed_columns(*bytes, csv, kInferenceRowLimit);
  } else {
    // The map's keys and values point into sidecar->columns, which stays alive for the whole
    // inference.
    const auto declared = sidecar_columns_by_name(*sidecar->columns);
    columns = infer_seed_columns(*bytes, csv, std::nullopt,
                                 [&](const std::string& header) -> std::optional<types::SqlType> {
                                   // Header lookup is exact, and a header the sidecar does not
                                   // name gets none and is inferred.
                                   auto it = declared.find(header);
                                   if (it == declared.end()) return std::nullopt;
                                   return *it->second;
                                 });
  }
  // Text that is not readable CSV gives an empty column list, just as missing bytes do.
  return columns.value_or(std::vector<SeedColumn>{});
}

const std::string* bytes_of(const ProjectFiles& files, const fs::path& path) {
  auto it = files.bytes.find(path);
  // The pointer refers into files.bytes; a file that is absent or was not read has no entry and
  // gives null.
  return it == files.bytes.end() ? nullptr : &it->second;
}

std::optional<SeedInfo> seed_of(const ScannedFile& file, const ProjectFiles& files) {
  std::string stem = lossy_name(file.entry.path.filename().stem());
  // A CSV whose stem yields an empty name is not a seed.
  if (stem.empty()) return std::nullopt;
  SeedInfo seed{stem, file.entry.path, {}, file.directories, std::nullopt};
  seed.parts.push_back(stem);
  fs::path sidecar = sidecar_path_for(file.entry.path);
  // A sidecar that is missing, unread, not UTF-8 or fails to parse leaves the seed without one,
  // and its error is not kept.
  if (const std::string* bytes = bytes_of(files, sidecar))
    if (auto text = utf8_text(*bytes))
      if (auto parsed = parse_seed_sidecar(text.value(), sidecar))
        seed.sidecar = std::move(parsed).value();
  seed.columns = seed_columns(file.entry.path, bytes_of(files, file.entry.path), seed.sidecar);
  return seed;
}

}  // namespace

Result<ColumnSpec, InvalidColumnType> declared_column_spec(const RawColumn& raw) {
  // A column without a type is TEXT, and its description and nullable are carried over as given.
  ColumnSpec column{raw.name, raw.description, types::SqlType::Text{}, raw.nullable};
  if (raw.type) {
    types::TypeParseResult parsed = types::parse_type_text(*raw.type);
    // The error names both the type text and the column.
    if (!parsed) return InvalidColumnType{*raw.type, raw.name};
    column.data_type = parsed.value();
  }
  return column;
}

const yaml::RecordLayout<RawColumn>& record_layout(std::type_identity<RawColumn>) {
  static const yaml::RecordLayout<RawColumn> layout{
      "struct RawColumn",
      UnknownKeys::Skip,
      {required("name", &RawColumn::name), field("type", &RawColumn::type),
       field("nullable", &RawColumn::nullable), field("description", &RawColumn::description)}};
  return layout;
}

const yaml::RecordLayout<RawSidecar>& record_layout(std::type_identity<RawSidecar>) {
  static const yaml::RecordLayout<RawSidecar> layout{
      "struct RawSidecar",
      UnknownKeys::Skip,
      {field("name", &RawSidecar::name), field("materialization", &RawSidecar::materialization),
       field("columns", &RawSidecar::columns), field("description", &RawSidecar::description)}};
  return layout;
}

fs::path sidecar_path_for(const fs::path& csv_path) {
  fs::path sidecar = csv_path;
  // "seeds/a.csv" gives "seeds/a.yml"; only the .yml spelling is looked for as a sidecar.
  return sidecar.replace_extension("yml");
}

Result<SeedSidecar, SidecarError> parse_seed_sidecar(std::string_view text,
                                                     const fs::path& sidecar_path) {
  yaml::Result<RawSidecar> raw = yaml::read_text<RawSidecar>(text);
  if (!raw) return SidecarError{SidecarError::Yaml{sidecar_path, raw.error().message}};
  // A name key with a non-null value is refused, while "name: ~" or no name key at all passes.
  if (raw.value().name && !raw.value().name->is_null())
    return SidecarError{SidecarError::NameNotAllowed{}};
  SeedSidecar sidecar{std::nullopt, seed_materialization(raw.value().materialization)};
  if (raw.value().columns) {
    auto columns = convert_sidecar_columns(*raw.value().columns);
    if (!columns) return columns.error();
    sidecar.columns = std::move(columns).value();
  }
  return sidecar;
}

Result<std::vector<ColumnSpec>, SidecarError> convert_sidecar_columns(
    const std::vector<RawColumn>& columns) {
  return convert_declared_columns<SidecarError>(columns);
}

std::map<std::string_view, const types::SqlType*> sidecar_columns_by_name(
    const std::vector<ColumnSpec>& columns) {
  std::map<std::string_view, const types::SqlType*> by_name;
  // With duplicate names the later column wins, and the map points into `columns`, which must
  // outlive it.
  for (const ColumnSpec& c : columns) by_name[c.name] = &c.data_type;
  return by_name;
}

std::vector<SeedInfo> seeds_of_files(const ProjectFiles& files) {
  std::vector<SeedInfo> seeds;
  for (const std::vector<ScannedFile>& scanned : files.scanned)
    for (const ScannedFile& file : scanned)
      if (file.entry.path.extension() == ".csv")
        if (std::optional<SeedInfo> seed = seed_of(file, files)) seeds.push_back(std::move(*seed));
  // The sort is stable, so seeds with equal parts keep their scan-path and walk order.
  std::stable_sort(seeds.begin(), seeds.end(),
                   [](const SeedInfo& a, const SeedInfo& b) { return a.parts < b.parts; });
  return seeds;
}

}  // namespace quilm::core
