// Fuzz target: the seed CSV reader and the column-type inference over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/seed_infer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  auto table = quilm::core::parse_seed_csv(content, "fuzz.csv");
  if (table) {
    std::vector<quilm::core::CsvRow> rows = table.value().good_rows();
    (void)quilm::core::infer_csv_column_types(table.value().headers, rows,
                                              quilm::core::kInferenceRowLimit);
    (void)quilm::core::infer_csv_column_types(table.value().headers, rows, std::nullopt);
  }
  return 0;
}
