// Fuzzes the seed CSV reader and the column-type inference over arbitrary bytes: reading gives the
// same table twice, every row it keeps is as wide as the header, and inference gives one column
// per header, the same twice, over the first rows exactly what those rows alone give, and record
// by record what it gives over the table read whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "invariant.hpp"
#include "core/seed_infer.hpp"

using namespace quilm;

namespace {

using quilm::fuzz::check;

void check_inference(std::string_view content, const core::CsvTable& table) {
  const std::vector<core::CsvRow> rows = table.good_rows();
  for (const core::CsvRow& row : rows) {
    check(row.size() == table.headers.size(), "every row has the header's width");
  }
  auto limited = core::infer_csv_column_types(table.headers, rows, core::kInferenceRowLimit);
  check(limited.size() == table.headers.size(), "one column per header");
  for (std::size_t i = 0; i < limited.size(); ++i) {
    check(limited[i].name == table.headers[i], "columns keep their header's name");
  }
  check(limited == core::infer_csv_column_types(table.headers, rows, core::kInferenceRowLimit),
        "inference is deterministic");
  const std::vector<core::CsvRow> first(
      rows.begin(),
      rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), core::kInferenceRowLimit)));
  check(limited == core::infer_csv_column_types(table.headers, first, std::nullopt),
        "the limit reads exactly the first rows");
  auto all = core::infer_csv_column_types(table.headers, rows, std::nullopt);
  check(all == core::infer_csv_column_types(table.headers, rows, std::nullopt),
        "inference over all rows is deterministic");
  check(core::infer_seed_columns(content, "fuzz.csv", core::kInferenceRowLimit) == limited,
        "record by record, the first rows infer as in the table");
  check(core::infer_seed_columns(content, "fuzz.csv", std::nullopt) == all,
        "record by record, all rows infer as in the table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  auto table = core::parse_seed_csv(content, "fuzz.csv");
  auto again = core::parse_seed_csv(content, "fuzz.csv");
  check(table.ok() == again.ok(), "reading is deterministic");
  if (!table) {
    check(table.error() == again.error(), "reading fails the same way twice");
    return 0;
  }
  check(table.value().headers == again.value().headers && table.value().rows == again.value().rows,
        "reading gives the same table twice");
  check_inference(content, table.value());
  return 0;
}
