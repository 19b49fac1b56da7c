#include "base/line_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm {
namespace {

const std::vector<std::string> kTexts = {
    "", "\n\n", "select 1", "a\r\nb\nc",
    "x = '\xF0\x9F\x98\x80\xC3\xA9'\n\xF0\x9F\x98\x80\n",  // astral, two-byte, astral alone on a
                                                           // line
    "bad \xFF\xC3 bytes\n\xE2\x82\nend",                   // bytes that are not UTF-8
};

TEST(LineIndex, PositionsEqualAWalkFromTheTextsStart) {
  for (const std::string& text : kTexts) {
    const LineIndex index(text);
    for (PositionEncoding encoding : {PositionEncoding::ScalarValue, PositionEncoding::Utf16}) {
      for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(text) << " @" << offset);
        EXPECT_EQ(index.position(offset, encoding), offset_to_line_col(text, offset, encoding));
      }
    }
  }
}

TEST(LineIndex, ConvertsBetweenUnitsAndKeepsWhatLiesPastTheText) {
  const std::string text = "x = '\xF0\x9F\x98\x80\xC3\xA9'\n\xF0\x9F\x98\x80\n";
  const LineIndex index(text);
  struct Case {
    LineCol scalar;
    LineCol utf16;
  };
  const std::vector<Case> cases = {
      {{0, 0}, {0, 0}}, {{0, 5}, {0, 5}}, {{0, 6}, {0, 7}}, {{0, 8}, {0, 9}},
      {{1, 1}, {1, 2}}, {{1, 4}, {1, 5}},  // past the end of its line: the excess is kept
      {{2, 0}, {2, 0}}, {{7, 3}, {7, 3}},  // lines past the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scalar.line << ":" << c.scalar.character);
    EXPECT_EQ(index.convert(c.scalar, PositionEncoding::ScalarValue, PositionEncoding::Utf16),
              c.utf16);
    EXPECT_EQ(index.convert(c.utf16, PositionEncoding::Utf16, PositionEncoding::ScalarValue),
              c.scalar);
  }
  // A huge excess saturates instead of wrapping.
  EXPECT_EQ(
      index.convert(LineCol{0, UINT32_MAX}, PositionEncoding::ScalarValue, PositionEncoding::Utf16),
      (LineCol{0, UINT32_MAX}));
  // Inside a surrogate pair: the character after it.
  EXPECT_EQ(index.convert(LineCol{1, 1}, PositionEncoding::Utf16, PositionEncoding::ScalarValue),
            (LineCol{1, 1}));
}

}  // namespace
}  // namespace quilm
