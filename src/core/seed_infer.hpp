// The SQL type of a seed column from the texts it holds: BOOLEAN, DATE, TIMESTAMP, INTEGER,
// DECIMAL(p, s), DOUBLE or TEXT, the first rule that every value satisfies deciding.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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

// The type of a column from its values one at a time: what infer_column_type gives for them all,
// none of them kept.
class ColumnTypeTally {
 public:
  void add(std::string_view value);
  types::SqlType type() const;

 private:
  std::size_t values_ = 0;
  bool boolean_ = true, date_ = true, timestamp_ = true, integer_ = true, decimal_ = true,
       double_ = true;
  std::size_t max_whole_ = 0, max_fraction_ = 0;
};

// The type a sidecar declares for a header, if any.
using DeclaredSeedType = std::function<std::optional<types::SqlType>(const std::string& header)>;

// A seed's columns from its CSV text: the declared type of each header that has one, the others
// inferred over the first `limit` good rows (all of them without a limit), read record by record
// and no further than those rows (not at all when every column is declared), so a seed of
// millions of rows costs the memory of one. None when the text is no readable CSV.
std::optional<std::vector<SeedColumn>> infer_seed_columns(std::string_view content,
                                                          const std::filesystem::path& path,
                                                          std::optional<std::size_t> limit,
                                                          const DeclaredSeedType& declared = nullptr);

// YYYY-MM-DD with a year from 1000, a month 01-12 and a day 01-31.
bool is_date_value(std::string_view text);
// A date, one space, HH:MM:SS and an optional point followed by digits.
bool is_timestamp_value(std::string_view text);

}  // namespace quilm::core
