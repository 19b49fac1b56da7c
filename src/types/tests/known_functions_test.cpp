/*
 * Tests classify_function_name, which maps a function name to a KnownFunction identity, and
 * known_function_name, which maps back through the KNOWN_FUNCTION_NAMES table. Matching uses full
 * Unicode upper-casing, so case never matters, and several spellings can share one identity. Any
 * other input gives Unknown, whose value is 129: leading or trailing blanks, a qualified name,
 * fullwidth letters, or the empty string.
 */
#include "types/known_functions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::types {
namespace {

TEST(ClassifyFunctionName, IdentitiesAliasesAndCase) {
  struct Case {
    std::string name;
    int identity;
  };
  // IFNULL and NVL share 46, and TO_JSON and TO_JSONB share 123, while CEIL and CEILING (95, 96)
  // stay distinct. NVL2, LIKE and CAST are not in the table.
  const std::vector<Case> cases = {
      {"COUNT", 0},
      {"count", 0},
      {"EVERY", 32},
      {"ROW_NUMBER", 33},
      {"nth_value", 43},
      {"COALESCE", 44},
      {"IFNULL", 46},
      {"nvl", 46},
      {"Nvl", 46},
      {"NVL", 46},
      {"row_to_json", 123},
      {"TO_JSONB", 123},
      {"TO_JSON", 123},
      {"json_keys", 127},
      {"JSON_VALUE", 125},
      {"get_json_object", 125},
      {"JSON_EXTRACT_STRING", 125},
      {"json_extract_path_text", 125},
      {"JSON_BUILD_ARRAY", 122},
      {"json_build_object", 121},
      {"JSON_EXTRACT_PATH", 124},
      {"JSON_CONTAINS", 128},
      {"CEIL", 95},
      {"CEILING", 96},
      {"TRUNC", 93},
      {"TRUNCATE", 94},
      {"POWER", 98},
      {"POW", 99},
      {"SUBSTRING", 70},
      {"SUBSTR", 71},
      {"LENGTH", 72},
      {"CHAR_LENGTH", 73},
      {"CHARACTER_LENGTH", 74},
      {"Mode", 16},
      {"random", 118},
      // Full Unicode upper-casing: the long s and the dotless i fold onto ASCII letters.
      {"ſum", 1},
      {"ıfnull", 46},
      {"LIKE", 129},
      {"CAST", 129},
      {"NVL2", 129},
      {" COUNT", 129},
      {"COUNT ", 129},
      {"", 129},
      {"quilm.count", 129},
      {"ＣＯＵＮＴ", 129},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(classify_function_name(c.name)), c.identity) << "[" << c.name << "]";
  }
}

TEST(ClassifyFunctionName, EveryCanonicalNameRoundTrips) {
  // Each enum value equals its table index, so casting index i gives the function whose canonical
  // name is entry i, both ways.
  for (std::size_t i = 0; i < KNOWN_FUNCTION_NAMES.size(); ++i) {
    auto function = static_cast<KnownFunction>(i);
    EXPECT_EQ(classify_function_name(KNOWN_FUNCTION_NAMES[i]), function);
    EXPECT_EQ(known_function_name(function), KNOWN_FUNCTION_NAMES[i]);
  }
  EXPECT_EQ(static_cast<int>(KnownFunction::Unknown), 129);
  // Unknown is one past the last table entry and has no name of its own.
  EXPECT_EQ(known_function_name(KnownFunction::Unknown), "");
  EXPECT_EQ(known_function_name(KnownFunction::JsonContains), "JSON_CONTAINS");
  EXPECT_EQ(known_function_name(KnownFunction::RowNumber), "ROW_NUMBER");
}

}  // namespace
}  // namespace quilm::types
