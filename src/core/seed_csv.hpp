// Reading a seed CSV file into its header names and its rows of optional texts, whole or record by
// record: comma
// delimited, double-quote quoting ("" inside a quoted field is one quote), records ending at
// LF, CR or CR LF, blank lines skipped, every record as long as the header record. A file whose
// first line looks tab-delimited is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file_io.hpp"
#include "base/result.hpp"

namespace quilm::core {

struct CsvReadError {
  using Io = FileIoError;
  struct Csv {
    std::filesystem::path path;
    std::string message;
    std::uint64_t line;  // 1 for the header record
    bool operator==(const Csv&) const = default;
  };
  struct TabDelimited {
    std::filesystem::path path;
    char delimiter = '\t';
    bool operator==(const TabDelimited&) const = default;
  };
  std::variant<Io, Csv, TabDelimited> value;
  bool operator==(const CsvReadError&) const = default;
};

// One data record: one entry per field, an empty field absent.
using CsvRow = std::vector<std::optional<std::string>>;

struct CsvTable {
  std::vector<std::string> headers;
  // In file order; a record the reader rejected is kept as its error.
  std::vector<std::variant<CsvRow, CsvReadError>> rows;

  // The rows that were read, in order.
  std::vector<CsvRow> good_rows() const;
};

Result<CsvTable, CsvReadError> read_seed_csv(const std::filesystem::path& path);

// The records of `content` one at a time, none of them kept: the header's names, or why there is
// no header; the names to `header` first, then each data record in file order to `good` (its
// fields, an empty field an absent value) and each rejected one to `bad`. Reading stops once
// `header` or `good` returns false, so a reader that wants the first rows of a seed of millions
// reads no further.
using CsvFieldsSink = std::function<bool(std::vector<std::string>& fields)>;
using CsvErrorSink = std::function<void(CsvReadError error)>;
using CsvHeaderSink = std::function<bool(const std::vector<std::string>& names)>;
Result<std::vector<std::string>, CsvReadError> scan_seed_csv(std::string_view content,
                                                             const std::filesystem::path& path,
                                                             const CsvFieldsSink& good,
                                                             const CsvErrorSink& bad = nullptr,
                                                             const CsvHeaderSink& header = nullptr);

// The same over content already in memory; `path` only names the file in errors.
Result<CsvTable, CsvReadError> parse_seed_csv(std::string_view content,
                                              const std::filesystem::path& path);

}  // namespace quilm::core
