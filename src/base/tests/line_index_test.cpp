#include "base/line_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// Long lines that mix one-, two-, three- and four-byte characters and stray bytes, so lookups
// start between the index's resting points inside a line as well as at its start.
std::vector<std::string> long_texts() {
  std::string mixed;
  for (int i = 0; i < 300; ++i) {
    mixed += (i % 7 == 0) ? "\xF0\x9F\x98\x80" : (i % 5 == 0) ? "\xC3\xA9" : (i % 11 == 0) ? "\xE2\x82\xAC" : "ab";
    if (i % 97 == 0) mixed += "\xFF";
  }
  return {mixed, "head\n" + mixed + "\r\n" + mixed + "\nascii tail", std::string(600, 'x') + mixed};
}

// The conversion as it was defined before the index: through the byte offset on the position's
// own line, walking from that line's start.
LineCol converted_by_walking(std::string_view text, LineCol position, PositionEncoding from,
                             PositionEncoding to) {
  std::size_t start = 0;
  for (std::uint32_t line = 0; line < position.line; ++line) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return position;
    start = feed + 1;
  }
  const std::string_view line = text.substr(start, text.find('\n', start) - start);
  const std::uint32_t width = offset_to_line_col(line, line.size(), from).character;
  const std::uint32_t inside = std::min(position.character, width);
  const std::size_t offset = position_to_offset(line, 0, inside, from);
  return {position.line, offset_to_line_col(line, offset, to).character + (position.character - inside)};
}

TEST(LineIndex, LongMixedLinesConvertAsAWalkFromTheirStart) {
  std::vector<std::string> texts = kTexts;
  for (std::string& text : long_texts()) texts.push_back(std::move(text));
  for (const std::string& text : texts) {
    const LineIndex index(text);
    for (PositionEncoding encoding : {PositionEncoding::ScalarValue, PositionEncoding::Utf16}) {
      const PositionEncoding other = encoding == PositionEncoding::Utf16
                                         ? PositionEncoding::ScalarValue
                                         : PositionEncoding::Utf16;
      for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(text.substr(0, 40)) << " @"
                                        << offset);
        const LineCol walked = offset_to_line_col(text, offset, encoding);
        ASSERT_EQ(index.position(offset, encoding), walked);
        ASSERT_EQ(index.offset(walked, encoding),
                  position_to_offset(text, walked.line, walked.character, encoding));
        const LineCol past{walked.line, walked.character + static_cast<std::uint32_t>(offset % 3)};
        ASSERT_EQ(index.offset(past, encoding),
                  position_to_offset(text, past.line, past.character, encoding));
        ASSERT_EQ(index.convert(past, encoding, other),
                  converted_by_walking(text, past, encoding, other));
      }
    }
  }
}

// The editor ends a line at a carriage return too; the server's own positions count line feeds
// only. Text: "-- n\rab\r\ncd\n\xC3\xA9\r\xF0\x9F\x98\x80x" (a lone return, a return before a feed,
// and a lone return between two non-ASCII characters).
TEST(LineIndex, TheEditorsLinesEndAtALoneCarriageReturnToo) {
  const std::string text = "-- n\rab\r\ncd\n\xC3\xA9\r\xF0\x9F\x98\x80x";
  const LineIndex index(text);
  struct Case {
    std::size_t offset;
    LineCol server;  // scalar values, line feeds only
    EditorPosition utf16;  // the editor's lines, UTF-16
    EditorPosition utf32;  // the editor's lines, scalar values
  };
  const std::vector<Case> cases = {
      {0, {0, 0}, {0, 0}, {0, 0}},    {4, {0, 4}, {0, 4}, {0, 4}},   // at the lone return
      {5, {0, 5}, {1, 0}, {1, 0}},    {7, {0, 7}, {1, 2}, {1, 2}},   // at "\r\n": one line end
      {8, {0, 8}, {1, 3}, {1, 3}},    {9, {1, 0}, {2, 0}, {2, 0}},
      {14, {2, 1}, {3, 1}, {3, 1}},   {15, {2, 2}, {4, 0}, {4, 0}},  // after "\xC3\xA9\r"
      {19, {2, 3}, {4, 2}, {4, 1}},   {20, {2, 4}, {4, 3}, {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "@" << c.offset);
    EXPECT_EQ(index.position(c.offset), c.server);
    EXPECT_EQ(index.protocol_position(c.offset, PositionEncoding::Utf16), c.utf16);
    EXPECT_EQ(index.protocol_position(c.offset, PositionEncoding::ScalarValue), c.utf32);
    EXPECT_EQ(index.protocol_offset(c.utf16, PositionEncoding::Utf16), c.offset);
    EXPECT_EQ(index.protocol_offset(c.utf32, PositionEncoding::ScalarValue), c.offset);
    EXPECT_EQ(index.to_protocol(c.server, PositionEncoding::Utf16), c.utf16);
    EXPECT_EQ(index.to_protocol(c.server, PositionEncoding::ScalarValue), c.utf32);
    EXPECT_EQ(index.from_protocol(c.utf16, PositionEncoding::Utf16), c.server);
    EXPECT_EQ(index.from_protocol(c.utf32, PositionEncoding::ScalarValue), c.server);
  }
  // Past a line ended by a lone return: that line's end, not the next line's text.
  EXPECT_EQ(index.protocol_offset({0, 9}, PositionEncoding::Utf16), 4u);
  EXPECT_EQ(index.from_protocol(EditorPosition{0, 9}, PositionEncoding::Utf16), (LineCol{0, 4}));
  // Past the end of a line ended by a feed, and lines past the last: the excess is kept.
  EXPECT_EQ(index.to_protocol(LineCol{1, 5}, PositionEncoding::Utf16), (EditorPosition{2, 5}));
  EXPECT_EQ(index.from_protocol(EditorPosition{2, 5}, PositionEncoding::Utf16), (LineCol{1, 5}));
  EXPECT_EQ(index.to_protocol(LineCol{7, 1}, PositionEncoding::Utf16), (EditorPosition{9, 1}));
  EXPECT_EQ(index.from_protocol(EditorPosition{9, 1}, PositionEncoding::Utf16), (LineCol{7, 1}));
  // Without a lone return the editor's lines are the server's: every position is kept in UTF-32.
  const LineIndex plain(std::string_view("a\r\nb"));
  EXPECT_EQ(plain.to_protocol(LineCol{0, 2}, PositionEncoding::ScalarValue),
            (EditorPosition{0, 2}));
  EXPECT_EQ(plain.protocol_offset({0, 9}, PositionEncoding::ScalarValue), 2u);
}

}  // namespace
}  // namespace quilm
