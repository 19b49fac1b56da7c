// A project's configuration file (`quilm.yml`, or `quilm.yaml`): its record tree, reading it
// from text or from a project root, the legacy-key warnings, and the settings derived from the
// text alone (active backends, the unstable-schema opt-in). Also the data-latency value shared
// with column metadata and source declarations.
//
// A Config may hold connection settings of warehouse targets: it is never written to a log or
// a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "base/result.hpp"
#include "yaml/record.hpp"

namespace quilm::core {

enum class Materialization : std::uint8_t { Table, View, Ephemeral, MaterializedView, Test };
enum class TableFormat : std::uint8_t { Delta, Parquet };
enum class Weekday : std::uint8_t {
  Monday,
  Tuesday,
  Wednesday,
  Thursday,
  Friday,
  Saturday,
  Sunday
};

struct Granularity {
  struct Hour {
    bool operator==(const Hour&) const = default;
  };
  struct Day {
    bool operator==(const Day&) const = default;
  };
  struct Week {
    Weekday week_start = Weekday::Monday;
    bool operator==(const Week&) const = default;
  };
  struct Month {
    bool operator==(const Month&) const = default;
  };
  struct Quarter {
    bool operator==(const Quarter&) const = default;
  };
  struct Year {
    bool operator==(const Year&) const = default;
  };
  std::variant<Hour, Day, Week, Month, Quarter, Year> value;
  bool operator==(const Granularity&) const = default;
};

struct IncrementalSafetyOverrides {
  bool allow_window_functions = false;
  bool allow_having = false;
  bool allow_limit = false;
  bool allow_subqueries = false;
  bool allow_nondeterministic = false;
  bool allow_distinct = false;
  bool operator==(const IncrementalSafetyOverrides&) const = default;
};

struct IncrementalConfig {
  bool enabled = true;
  std::string event_time_column;
  std::string partition_column;
  Granularity granularity;
  std::vector<std::string> unique_key;
  IncrementalSafetyOverrides safety_overrides;
  bool operator==(const IncrementalConfig&) const = default;
};

struct ModelConfig {
  std::optional<Materialization> materialization;
  std::optional<IncrementalConfig> incremental;
  std::vector<std::string> tags;
  std::optional<std::string> target;
  bool operator==(const ModelConfig&) const = default;
};

struct Target {
  std::string type;  // the backend (warehouse engine)
  std::optional<std::string> database;
  std::string schema;
  std::optional<std::string> connect_url;
  std::optional<std::string> catalog;
  std::optional<std::string> warehouse;
  std::optional<TableFormat> format;
  bool operator==(const Target&) const = default;
};

// The scan directories used when `paths` is absent: just `models`.
std::vector<std::string> default_scan_paths();

struct Config {
  std::string name;
  std::uint32_t version = 1;
  std::vector<std::string> paths = default_scan_paths();
  std::map<std::string, Target> targets;
  Materialization default_materialization = Materialization::View;
  std::map<std::string, ModelConfig> models;
  std::optional<std::string> python;
  bool operator==(const Config&) const = default;
};

// What callers use when no configuration can be loaded.
inline Config default_config() { return Config{}; }

// Field readers shared with the model metadata record. Materialization and table format are
// read from any scalar, ignoring letter case.
Materialization read_materialization(const yaml::Node& node);
TableFormat read_table_format(const yaml::Node& node);

const yaml::RecordLayout<IncrementalConfig>& record_layout(std::type_identity<IncrementalConfig>);
const yaml::RecordLayout<IncrementalSafetyOverrides>& record_layout(
    std::type_identity<IncrementalSafetyOverrides>);
const yaml::RecordLayout<Target>& record_layout(std::type_identity<Target>);
const yaml::RecordLayout<ModelConfig>& record_layout(std::type_identity<ModelConfig>);
const yaml::RecordLayout<Config>& record_layout(std::type_identity<Config>);

// Reads a configuration text; no warnings.
yaml::Result<Config> read_config(std::string_view text);

struct ConfigWithWarnings {
  Config config;
  std::vector<std::string> warnings;  // one per legacy top-level key
};

// Reads the text and lists the legacy top-level keys (`model_paths`, `seed_paths`).
yaml::Result<ConfigWithWarnings> parse_project_config(std::string_view text);

struct LoadError {
  std::filesystem::path path;                 // the configuration file that was read
  std::variant<IoError, yaml::Error> source;  // why it could not be used

  // "Failed to load configuration file: {path}\n{source}".
  std::string display() const;
  // "LoadError { path: "...", source: ... }".
  std::string debug() const;
};

// The text of `quilm.yml` (or `quilm.yaml` when only that exists) in `root`; empty when there is
// none or it cannot be read. Read only where it really lies within `links` (without them, within
// the project): a configuration linked out of the workspace is not read.
std::string read_config_text(const std::filesystem::path& root);
std::string read_config_text(const std::filesystem::path& root, const LinkBounds& links);

// Reads `quilm.yml` (or `quilm.yaml` when only that exists) in `root`, writing each legacy-key
// warning to standard error as one line. Within `links` as above; a file outside them is an
// error whose IoError has `outside` set.
Result<Config, LoadError> load_project_config(const std::filesystem::path& root);
Result<Config, LoadError> load_project_config(const std::filesystem::path& root,
                                              const LinkBounds& links);

// The scan paths of `root`'s configuration, loaded as above; the defaults when it cannot be loaded.
// The load error is dropped unseen: it may quote values of the configuration, connection settings
// included.
std::vector<std::string> project_scan_paths_on_disk(const std::filesystem::path& root);

// The lower-cased `type` of every target, sorted, without repeats; nothing for an empty or
// unreadable text.
std::optional<std::vector<std::string>> active_backends_from_config(std::string_view text);
// The same of a configuration read already.
std::vector<std::string> active_backends(const Config& config);

// A line scan: the first line that starts (after trimming) with `unstable_schema:` decides,
// true exactly when the rest of it is `true`.
bool unstable_schema_from_config(std::string_view text);

// The tags of the model's entry under `models`, first occurrences only.
std::vector<std::string> merged_model_tags(const Config& config, std::string_view model);

struct DataLatency {
  std::string text;  // trimmed, inner spacing kept
  std::uint64_t seconds = 0;
  bool operator==(const DataLatency&) const = default;
};

// "3 days", "1 hour", "+2 WEEKS": a count and a unit (day, hour, week, month, year, plural or
// not, any case); later words are ignored. Nothing for anything else, or when the seconds do
// not fit in 64 bits.
std::optional<DataLatency> parse_data_latency(std::string_view text);

// A `data_latency` value: fails with "invalid data_latency '{}': expected format like '3 days',
// '1 hour', '0 hours'", reported at the record that holds it.
DataLatency read_data_latency(const yaml::Node& node);

}  // namespace quilm::core
