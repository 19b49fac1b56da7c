// Offsets to editor positions and back, in scalar values and in UTF-16 code units.
#include "base/positions.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm {
namespace {

constexpr auto kScalar = PositionEncoding::ScalarValue;
constexpr auto kUtf16 = PositionEncoding::Utf16;

// "😀" is U+1F600: four bytes, one scalar value, two UTF-16 units. "é" is two bytes.
const std::string kEmoji = "\xF0\x9F\x98\x80";

struct PositionCase {
  std::string text;
  std::uint32_t line;
  std::uint32_t character;
  PositionEncoding encoding;
  std::size_t offset;
};

TEST(Positions, PositionToOffset) {
  const std::vector<PositionCase> cases = {
      {"ab\ncd", 0, 0, kScalar, 0},
      {"ab\ncd", 0, 2, kScalar, 2},  // the line feed
      {"ab\ncd", 1, 0, kScalar, 3},
      {"ab\ncd", 1, 2, kScalar, 5},
      {"ab\ncd", 0, 5, kScalar, 2},  // past the line's end: clamped to that line
      {"ab\ncd", 1, 9, kScalar, 5},
      {"ab\ncd", 7, 0, kScalar, 5},  // past the last line: the end of the text
      {"", 0, 0, kScalar, 0},
      {"\xC3\xA9\nx", 0, 1, kScalar, 2},
      {"\xC3\xA9\nx", 1, 0, kScalar, 3},
      {"a\r\nb", 0, 1, kScalar, 1},  // the carriage return is a character of its line
      {"a\r\nb", 0, 2, kScalar, 2},
      {"a\r\nb", 0, 3, kScalar, 2},
      {"a\r\nb", 1, 0, kScalar, 3},
      {kEmoji + "x", 0, 1, kScalar, 4},
      {kEmoji + "x", 0, 2, kScalar, 5},
      {kEmoji + "x", 0, 1, kUtf16, 4},  // inside the surrogate pair: after the character
      {kEmoji + "x", 0, 2, kUtf16, 4},
      {kEmoji + "x", 0, 3, kUtf16, 5},
      {"\xC3\xA9x", 0, 1, kUtf16, 2},   // below U+10000 one unit, like a scalar value
      {"\xFF\xFEx", 0, 2, kScalar, 2},  // invalid bytes count one each
      {"\xFF\xFEx", 0, 2, kUtf16, 2},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(printable_text(c.text) + " " + std::to_string(c.line) + ":" +
                 std::to_string(c.character));
    EXPECT_EQ(position_to_offset(c.text, c.line, c.character, c.encoding), c.offset);
  }
}

TEST(Positions, OffsetToLineCol) {
  const std::vector<PositionCase> cases = {
      {"ab\ncd", 0, 0, kScalar, 0},
      {"ab\ncd", 0, 2, kScalar, 2},
      {"ab\ncd", 1, 0, kScalar, 3},
      {"ab\ncd", 1, 2, kScalar, 99},  // past the end: after the last character
      {"\xC3\xA9\nx", 0, 1, kScalar, 2},
      {"\xC3\xA9\nx", 1, 0, kScalar, 3},
      {"\xC3\xA9\nx", 0, 1, kScalar, 1},  // inside a character: after it
      {"a\r\nb", 0, 2, kScalar, 2},
      {"a\r\nb", 1, 0, kScalar, 3},
      {kEmoji + "x", 0, 1, kScalar, 4},
      {kEmoji + "x", 0, 2, kUtf16, 4},
      {kEmoji + "x", 0, 3, kUtf16, 5},
      {"\n\n" + kEmoji, 2, 2, kUtf16, 6},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(printable_text(c.text) + " @" + std::to_string(c.offset));
    EXPECT_EQ(offset_to_line_col(c.text, c.offset, c.encoding), (LineCol{c.line, c.character}));
  }
}

TEST(Positions, Spans) {
  const std::string text = "x " + kEmoji + "\r\n" + kEmoji + "y";
  EXPECT_EQ(span_to_line_cols(text, 2, 12, kScalar), (LineColRange{{0, 2}, {1, 1}}));
  EXPECT_EQ(span_to_line_cols(text, 2, 12, kUtf16), (LineColRange{{0, 2}, {1, 2}}));
  EXPECT_EQ(span_to_line_cols(text, 6, 6, kScalar), (LineColRange{{0, 3}, {0, 3}}));
}

// Every offset on a character boundary survives offset -> position -> offset, in both units.
TEST(Positions, RoundTrip) {
  const std::vector<std::string> texts = {
      "SELECT a\nFROM t\n",
      "a\r\n\r\nb\r\n",
      "\xC3\xA9" + kEmoji + "\xE2\x82\xAC\n" + kEmoji + kEmoji + "\nz",
      "bad \xFF\xC3 bytes\n\xE2\x82 \xF0\x9F\n",
      "",
  };
  for (const std::string& text : texts) {
    for (PositionEncoding encoding : {kScalar, kUtf16}) {
      for (std::size_t offset = 0; offset <= text.size();) {
        SCOPED_TRACE(printable_text(text) + " @" + std::to_string(offset));
        LineCol at = offset_to_line_col(text, offset, encoding);
        EXPECT_EQ(position_to_offset(text, at.line, at.character, encoding), offset);
        offset += offset < text.size() ? decode_utf8(text, offset).len : 1;
      }
    }
  }
}

TEST(Positions, IsIdentifier) {
  for (const char* yes : {"a", "_", "_a1", "select", "Abc_9"})
    EXPECT_TRUE(is_identifier(yes)) << yes;
  for (const char* no : {"", "1a", "a-b", "a b", "t.c", "caf\xC3\xA9", "\xC3\xA9"}) {
    EXPECT_FALSE(is_identifier(no)) << no;
  }
}

}  // namespace
}  // namespace quilm
