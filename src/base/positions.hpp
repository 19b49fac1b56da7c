// Conversions between byte offsets into a file's text (every range inside the server) and the
// line/character positions the editor sends and receives, and the plain-identifier test of rename.
//
// A line ends after each line feed; a carriage return before it is an ordinary character of its
// line. Characters are counted in one of two units: Unicode scalar values (one per character) or
// UTF-16 code units (two for a character above U+FFFF), whichever the server agreed on with the
// editor. A byte that is not part of valid UTF-8 counts as one character in both units, so every
// text converts, and every offset on a character boundary round-trips.
//
// Every conversion walks the text from its start; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quilm {

enum class PositionEncoding { ScalarValue, Utf16 };

struct LineCol {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

struct LineColRange {
  LineCol start;
  LineCol end;
  friend bool operator==(const LineColRange&, const LineColRange&) = default;
};

// A place as the editor counts it: its lines end at "\r\n", "\r" or "\n" and its characters are
// counted in the unit agreed with the editor. A type apart from LineCol (the server's own places,
// which count scalar values on lines ending at line feeds), so that neither passes for the other:
// only a line index turns one into the other, through a byte offset (LineIndex::protocol_position
// and protocol_offset), or says that both are the same numbers (its lines agree with the editor's
// and the unit is scalar values).
struct EditorPosition {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const EditorPosition&, const EditorPosition&) = default;
};

struct EditorRange {
  EditorPosition start;
  EditorPosition end;
  friend bool operator==(const EditorRange&, const EditorRange&) = default;
};

// The byte offset of a position. A character beyond the end of its line gives the end of that line
// (its line feed, or the end of the text on the last line); a line beyond the last gives the end of
// the text. A character that falls inside a character (the middle of a UTF-16 surrogate pair) gives
// the offset after that character.
std::size_t position_to_offset(std::string_view text, std::uint32_t line, std::uint32_t character,
                               PositionEncoding encoding = PositionEncoding::ScalarValue);

// The position of an offset: the characters whose first byte lies before it are counted, so an
// offset inside a character gives the position after it; an offset at or past the end gives the
// position after the last character.
LineCol offset_to_line_col(std::string_view text, std::size_t offset,
                           PositionEncoding encoding = PositionEncoding::ScalarValue);

// Both ends of a span, each as offset_to_line_col gives it.
LineColRange span_to_line_cols(std::string_view text, std::uint32_t start, std::uint32_t end,
                               PositionEncoding encoding = PositionEncoding::ScalarValue);

// A non-empty ASCII identifier: a letter or "_", then letters, digits or "_". Keywords count.
bool is_identifier(std::string_view text);

}  // namespace quilm
