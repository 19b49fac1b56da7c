// The SQL type of a seed column from the texts it holds: BOOLEAN, DATE, TIMESTAMP, INTEGER,
// DECIMAL(p, s), DOUBLE or TEXT, the first rule that every value satisfies deciding.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seed_csv.hpp"
#include "types/sql_type.hpp"

namespace quilm::core {

struct SeedColumn {
  std::string name;  // the CSV header as read
  types::SqlType data_type;
  bool operator==(const SeedColumn&) const = default;
};

// How many rows the inference of a seed without declared columns looks at.
inline constexpr std::size_t kInferenceRowLimit = 100;

// Reads the file and infers over its first 100 good rows; no columns when it cannot be read.
std::vector<SeedColumn> infer_csv_columns(const std::filesystem::path& path);

// One column per header, inferred over the first `limit` rows (all rows without a limit).
std::vector<SeedColumn> infer_csv_column_types(const std::vector<std::string>& headers,
                                               const std::vector<CsvRow>& rows,
                                               std::optional<std::size_t> limit);

// The column at `index` of `rows`, paired with its header.
SeedColumn infer_column_from_rows(const std::string& header, std::size_t index,
                                  const std::vector<CsvRow>& rows, std::size_t row_count);

types::SqlType infer_column_type(const std::vector<std::string_view>& values);

// YYYY-MM-DD with a year from 1000, a month 01-12 and a day 01-31.
bool is_date_value(std::string_view text);
// A date, one space, HH:MM:SS and an optional point followed by digits.
bool is_timestamp_value(std::string_view text);

}  // namespace quilm::core
