#include "base/positions.hpp"

#include "base/text.hpp"

namespace quilm {

namespace {

// Length in bytes and width in the chosen unit of the character starting at `pos`.
struct Step {
  std::size_t bytes;
  std::uint32_t units;
};

Step step_at(std::string_view text, std::size_t pos, PositionEncoding encoding) {
  auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {1, 1};
  DecodedChar c = decode_utf8(text, pos);
  bool astral = c.valid && c.cp > 0xFFFF;
  return {c.len, encoding == PositionEncoding::Utf16 && astral ? 2u : 1u};
}

}  // namespace

std::size_t position_to_offset(std::string_view text, std::uint32_t line, std::uint32_t character,
                               PositionEncoding encoding) {
  std::size_t pos = 0;
  std::uint32_t current_line = 0;
  std::uint32_t units = 0;
  while (pos < text.size()) {
    if (current_line == line) {
      // At or past the requested character, or at the line's end: a position beyond the end of
      // its line is clamped to that end.
      if (units >= character || text[pos] == '\n') return pos;
    }
    Step s = step_at(text, pos, encoding);
    if (text[pos] == '\n') {
      ++current_line;
      units = 0;
    } else {
      units += s.units;
    }
    pos += s.bytes;
  }
  return text.size();
}

LineCol offset_to_line_col(std::string_view text, std::size_t offset, PositionEncoding encoding) {
  LineCol at;
  std::size_t pos = 0;
  while (pos < text.size() && pos < offset) {
    Step s = step_at(text, pos, encoding);
    if (text[pos] == '\n') {
      ++at.line;
      at.character = 0;
    } else {
      at.character += s.units;
    }
    pos += s.bytes;
  }
  return at;
}

LineColRange span_to_line_cols(std::string_view text, std::uint32_t start, std::uint32_t end,
                               PositionEncoding encoding) {
  return {offset_to_line_col(text, start, encoding), offset_to_line_col(text, end, encoding)};
}

bool is_identifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (text.empty() || !letter(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace quilm
