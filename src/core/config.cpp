/*
 * Reads a project's configuration text into Config records through static record layouts, each
 * listing its keys, which of them are required, and any custom reader; every layout skips unknown
 * keys. Loading finds the configuration file under a root, reads it within link bounds, parses it,
 * writes each legacy-key warning to standard error as one line, and only then returns the Config.
 * The remaining functions derive settings from a Config or from raw text: active backends, the
 * unstable-schema opt-in, a model's tags, and data latencies.
 */
#include "core/config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "core/dir_walk.hpp"
#include "core/project_discovery.hpp"
#include "base/text.hpp"

namespace quilm::core {
namespace fs = std::filesystem;
using yaml::field;
using yaml::required;
using yaml::UnknownKeys;

namespace {

// These keys still parse, because unknown keys are skipped, so parse_project_config looks for them
// separately and warns about each one it finds.
constexpr const char* kLegacyKeys[] = {"model_paths", "seed_paths"};

// Lower-cases the scalar and returns its position in `names`, cast to E, so `names` must be lower
// case and in the enum's declaration order. For example, "VIEW" becomes "view", which is at index
// 1 and gives Materialization::View. An unknown value throws with the text as written placed
// between the two message parts.
template <class E>
E read_case_insensitive(const yaml::Node& node, const std::vector<std::string_view>& names,
                        std::string_view message_head, std::string_view message_tail) {
  std::string text = yaml::Read<std::string>::read(node);
  std::string lower = unicode_lower(text);
  auto it = std::find(names.begin(), names.end(), lower);
  if (it == names.end())
    throw yaml::FieldError{std::string(message_head) + text + std::string(message_tail)};
  return static_cast<E>(it - names.begin());
}

// The order follows the Granularity variant's alternatives, and index 2 ("week") is the only
// struct variant.
const std::vector<std::string_view>& granularity_names() {
  static const std::vector<std::string_view> names{"hour",  "day",     "week",
                                                   "month", "quarter", "year"};
  return names;
}

// Positions in `names` map onto the Weekday enumerators in declaration order.
Weekday read_weekday(const yaml::Node& node) {
  static const std::vector<std::string_view> names{"monday", "tuesday",  "wednesday", "thursday",
                                                   "friday", "saturday", "sunday"};
  return yaml::read_unit_enum<Weekday>(node, names);
}

const yaml::RecordLayout<Granularity::Week>& week_layout() {
  static const yaml::RecordLayout<Granularity::Week> layout{
      "struct variant Granularity::Week",
      UnknownKeys::Skip,
      {required("week_start", &Granularity::Week::week_start, read_weekday)}};
  return layout;
}

// "week" must come in its tagged struct form so that week_start can be read, and an untagged
// "week" is reported through node.fail. Every other name is read again as a unit variant, and
// index 5 ("year") lands in the default branch.
Granularity read_granularity(const yaml::Node& node) {
  yaml::VariantName v = yaml::read_variant_name(node, granularity_names());
  if (v.index == 2) {
    if (!v.tagged) node.fail("invalid type: unit variant, expected struct variant");
    return Granularity{week_layout().read(node)};
  }
  std::size_t index = yaml::read_unit_variant(node, granularity_names());
  switch (index) {
    case 0:
      return Granularity{Granularity::Hour{}};
    case 1:
      return Granularity{Granularity::Day{}};
    case 3:
      return Granularity{Granularity::Month{}};
    case 4:
      return Granularity{Granularity::Quarter{}};
    default:
      return Granularity{Granularity::Year{}};
  }
}

void write_warning_line(const std::string& warning) {
  // One write per line under a lock, so lines of concurrent loads never interleave.
  static std::mutex stderr_lock;
  std::string line = warning + "\n";
  std::lock_guard<std::mutex> guard(stderr_lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Each unit's seconds sit at the same position as its name in kUnitNames. A month counts as 30
// days (30 × 86400) and a year as 365 days.
constexpr std::uint64_t kUnitSeconds[] = {86400, 3600, 604800, 2592000, 31536000};
constexpr std::string_view kUnitNames[] = {"day", "hour", "week", "month", "year"};

// Allows one leading '+' and then ASCII digits only. A '-', a bare "+", or any other character
// gives nothing, and so does a number past the 64-bit range, which from_chars rejects.
std::optional<std::uint64_t> parse_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The first two words of a trimmed text, split at runs of white space.
std::pair<std::string_view, std::string_view> first_two_words(std::string_view text) {
  // With no space the whole text is the count and the unit is empty, and parse_data_latency
  // rejects that.
  std::size_t space = find_unicode_space(text);
  if (space == std::string_view::npos) return {text, {}};
  // Trimming skips the whole run of spaces, so "3   days" still yields "days"; when `next` is npos
  // the unit runs to the end of the text.
  std::string_view rest = trim_unicode_start(text.substr(space));
  std::size_t next = find_unicode_space(rest);
  return {text.substr(0, space), rest.substr(0, next)};
}

}  // namespace

std::vector<std::string> default_scan_paths() { return {"models"}; }

// The order matches the Materialization enumerators, which read_case_insensitive relies on.
Materialization read_materialization(const yaml::Node& node) {
  static const std::vector<std::string_view> names{"table", "view", "ephemeral",
                                                   "materialized_view", "test"};
  return read_case_insensitive<Materialization>(
      node, names, "Invalid materialization type: ",
      ". Must be 'table', 'view', 'ephemeral', 'materialized_view', or 'test'");
}

TableFormat read_table_format(const yaml::Node& node) {
  static const std::vector<std::string_view> names{"delta", "parquet"};
  return read_case_insensitive<TableFormat>(
      node, names, "Invalid table format: ", ". Must be 'delta' or 'parquet'");
}

const yaml::RecordLayout<IncrementalSafetyOverrides>& record_layout(
    std::type_identity<IncrementalSafetyOverrides>) {
  using O = IncrementalSafetyOverrides;
  static const yaml::RecordLayout<O> layout{
      "struct IncrementalSafetyOverrides",
      UnknownKeys::Skip,
      {field("allow_window_functions", &O::allow_window_functions),
       field("allow_having", &O::allow_having), field("allow_limit", &O::allow_limit),
       field("allow_subqueries", &O::allow_subqueries),
       field("allow_nondeterministic", &O::allow_nondeterministic),
       field("allow_distinct", &O::allow_distinct)}};
  return layout;
}

// Only event_time_column, partition_column and granularity must be present. Granularity goes
// through read_granularity because "week" carries a week_start record.
const yaml::RecordLayout<IncrementalConfig>& record_layout(std::type_identity<IncrementalConfig>) {
  using I = IncrementalConfig;
  static const yaml::RecordLayout<I> layout{
      "struct IncrementalConfig",
      UnknownKeys::Skip,
      {field("enabled", &I::enabled), required("event_time_column", &I::event_time_column),
       required("partition_column", &I::partition_column),
       required("granularity", &I::granularity, read_granularity),
       field("unique_key", &I::unique_key), field("safety_overrides", &I::safety_overrides)}};
  return layout;
}

// The format is optional and is read without regard to letter case, so "Delta" and "DELTA" both
// give TableFormat::Delta.
const yaml::RecordLayout<Target>& record_layout(std::type_identity<Target>) {
  static const yaml::RecordLayout<Target> layout{
      "struct Target",
      UnknownKeys::Skip,
      {required("type", &Target::type), field("database", &Target::database),
       required("schema", &Target::schema), field("connect_url", &Target::connect_url),
       field("catalog", &Target::catalog), field("warehouse", &Target::warehouse),
       field("format", &Target::format, yaml::optional_of(read_table_format))}};
  return layout;
}

const yaml::RecordLayout<ModelConfig>& record_layout(std::type_identity<ModelConfig>) {
  static const yaml::RecordLayout<ModelConfig> layout{
      "struct ModelConfig",
      UnknownKeys::Skip,
      {field("materialization", &ModelConfig::materialization,
             yaml::optional_of(read_materialization)),
       field("incremental", &ModelConfig::incremental), field("tags", &ModelConfig::tags),
       field("target", &ModelConfig::target)}};
  return layout;
}

// default_materialization is read directly rather than through optional_of because the field is
// not optional. The legacy scan keys fall under the skipped unknown keys.
const yaml::RecordLayout<Config>& record_layout(std::type_identity<Config>) {
  static const yaml::RecordLayout<Config> layout{
      "struct Config",
      UnknownKeys::Skip,
      {required("name", &Config::name), field("version", &Config::version),
       field("paths", &Config::paths), required("targets", &Config::targets),
       field("default_materialization", &Config::default_materialization, read_materialization),
       field("models", &Config::models), field("python", &Config::python)}};
  return layout;
}

yaml::Result<Config> read_config(std::string_view text) { return yaml::read_text<Config>(text); }

// A typed-read error is returned as is. A second, generic read is needed because the typed layout
// discards unknown keys; if that read fails, the config comes back with no warnings. A tagged
// top-level value is unwrapped before the keys are looked up.
yaml::Result<ConfigWithWarnings> parse_project_config(std::string_view text) {
  yaml::Result<Config> config = read_config(text);
  if (!config) return config.error();
  ConfigWithWarnings out{std::move(config).value(), {}};
  yaml::Result<yaml::Value> generic = yaml::read_text<yaml::Value>(text);
  if (!generic) return out;
  const yaml::Value* top = &generic.value();
  if (const yaml::TaggedValue* tagged = top->as_tagged()) top = tagged->value.get();
  for (const char* key : kLegacyKeys)
    if (top->find(key))
      out.warnings.push_back(std::string("warning: quilm.yml: ignoring legacy key `") + key +
                             "`. Use `paths:` instead \u2014 the single scan list (quilm_yml.md "
                             "\u00A7Top-level keys).");
  return out;
}

std::string LoadError::display() const {
  // Both alternatives of `source` carry a `message`, so one generic lambda extracts the cause from
  // either.
  std::string cause = std::visit([](const auto& e) { return e.message; }, source);
  return "Failed to load configuration file: " + path.string() + "\n" + cause;
}

std::string LoadError::debug() const {
  std::string cause = std::visit([](const auto& e) { return e.message; }, source);
  const char* kind = std::holds_alternative<IoError>(source) ? "Io" : "Yaml";
  return "LoadError { path: " + quilm::quoted(path.string()) + ", source: " + kind + "(" +
         quilm::quoted(cause) + ") }";
}

std::string read_config_text(const fs::path& root) {
  // Bounds the read to the project root itself.
  return read_config_text(root, link_bounds({root}, nullptr));
}

std::string read_config_text(const fs::path& root, const LinkBounds& links) {
  // A missing file and an unreadable one both yield the empty string, so callers cannot tell them
  // apart.
  const std::optional<fs::path> config = find_config_file(root).path;
  if (!config) return {};
  auto text = read_file_utf8(*config, &links);
  return text.ok() ? std::move(text).value() : std::string();
}

Result<Config, LoadError> load_project_config(const fs::path& root) {
  return load_project_config(root, link_bounds({root}, nullptr));
}

Result<Config, LoadError> load_project_config(const fs::path& root, const LinkBounds& links) {
  // When no configuration file is found, the read is attempted on root/quilm.yml so that the error
  // names that path.
  const fs::path path = find_config_file(root).path.value_or(root / "quilm.yml");
  auto text = read_file_utf8(path, &links);
  if (!text) return LoadError{path, text.error()};
  yaml::Result<ConfigWithWarnings> parsed = parse_project_config(text.value());
  if (!parsed) return LoadError{path, parsed.error()};
  // Warnings are written only after a successful parse and before the Config is returned.
  for (const std::string& warning : parsed.value().warnings) write_warning_line(warning);
  return std::move(parsed).value().config;
}

std::vector<std::string> project_scan_paths_on_disk(const fs::path& root) {
  auto config = load_project_config(root);
  // The error is dropped without being shown because it may quote connection settings.
  if (!config) return default_scan_paths();
  return std::move(config).value().paths;
}

std::optional<std::vector<std::string>> active_backends_from_config(std::string_view text) {
  // Empty text counts as no configuration rather than as a configuration with no targets.
  if (text.empty()) return std::nullopt;
  yaml::Result<Config> config = read_config(text);
  if (!config) return std::nullopt;
  return active_backends(config.value());
}

// For example, targets typed "Postgres", "postgres" and "DuckDB" give ["duckdb", "postgres"]: the
// types are lower-cased, sorted, and then adjacent repeats are removed.
std::vector<std::string> active_backends(const Config& config) {
  std::vector<std::string> backends;
  for (const auto& [name, target] : config.targets)
    backends.push_back(ascii_lower(target.type));
  std::sort(backends.begin(), backends.end());
  backends.erase(std::unique(backends.begin(), backends.end()), backends.end());
  return backends;
}

// Lines are split at '\n' with a trailing '\r' removed, and only the first line starting with the
// key counts. For example, "  unstable_schema:  true " gives true, while "unstable_schema: True"
// gives false because the comparison is exact.
bool unstable_schema_from_config(std::string_view text) {
  constexpr std::string_view kKey = "unstable_schema:";
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (line.starts_with(kKey)) return trim_unicode(line.substr(kKey.size())) == "true";
  }
  return false;
}

// Reads only the model's own entry, keeping first occurrences, so ["a", "b", "a"] becomes ["a",
// "b"]; a model with no entry gets no tags.
std::vector<std::string> merged_model_tags(const Config& config, std::string_view model) {
  std::vector<std::string> tags;
  auto it = config.models.find(std::string(model));
  if (it == config.models.end()) return tags;
  for (const std::string& tag : it->second.tags)
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  return tags;
}

// Worked example: "+2 WEEKS" gives count 2 and unit "weeks". The unit is lower-cased, and every
// trailing 's' is stripped, giving "week" with 604800 seconds, so the result is 1209600 seconds.
// The stored text is the whole trimmed input, later words included.
std::optional<DataLatency> parse_data_latency(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  auto [count_word, unit_word] = first_two_words(trimmed);
  if (count_word.empty() || unit_word.empty()) return std::nullopt;
  std::optional<std::uint64_t> count = parse_count(count_word);
  if (!count) return std::nullopt;
  std::string unit = unicode_lower(unit_word);
  while (unit.ends_with('s')) unit.pop_back();
  auto it = std::find(std::begin(kUnitNames), std::end(kUnitNames), unit);
  if (it == std::end(kUnitNames)) return std::nullopt;
  std::uint64_t unit_seconds = kUnitSeconds[it - std::begin(kUnitNames)];
  std::uint64_t seconds = 0;
  // When the product would not fit in 64 bits, the result is nothing rather than a wrapped value.
  if (__builtin_mul_overflow(*count, unit_seconds, &seconds)) return std::nullopt;
  return DataLatency{std::string(trimmed), seconds};
}

// Failure is reported by throwing a FieldError, the same way as the case-insensitive enum readers.
DataLatency read_data_latency(const yaml::Node& node) {
  std::string text = yaml::Read<std::string>::read(node);
  if (auto latency = parse_data_latency(text)) return *latency;
  throw yaml::FieldError{"invalid data_latency '" + text +
                         "': expected format like '3 days', '1 hour', '0 hours'"};
}

}  // namespace quilm::core
