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

TEST(LineIndex, LongMixedLinesConvertAsAWalkFromTheirStart) {
  std::vector<std::string> texts = kTexts;
  for (std::string& text : long_texts()) texts.push_back(std::move(text));
  for (const std::string& text : texts) {
    const LineIndex index(text);
    for (PositionEncoding encoding : {PositionEncoding::ScalarValue, PositionEncoding::Utf16}) {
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
  }
  // Past a line ended by a lone return: that line's end, not the next line's text.
  EXPECT_EQ(index.protocol_offset({0, 9}, PositionEncoding::Utf16), 4u);
  // Past the last line: the text's end.
  EXPECT_EQ(index.protocol_offset({9, 1}, PositionEncoding::Utf16), text.size());
  const LineIndex plain(std::string_view("a\r\nb"));
  EXPECT_EQ(plain.protocol_offset({0, 9}, PositionEncoding::ScalarValue), 2u);
}

}  // namespace
}  // namespace quilm
