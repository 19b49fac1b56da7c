#include "base/line_index.hpp"

#include <algorithm>
#include <cstdint>

namespace quilm {

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    starts_.push_back(i + 1);
  }
  ascii_lines_.reserve(starts_.size());
  for (std::size_t line = 0; line < starts_.size(); ++line) {
    const std::string_view content = line_text(line);
    ascii_lines_.push_back(std::all_of(content.begin(), content.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    }));
  }
}

std::string_view LineIndex::line_text(std::size_t line) const {
  const std::size_t start = starts_[line];
  const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
  return text_.substr(start, end - start);
}

LineCol LineIndex::position(std::size_t offset, PositionEncoding encoding) const {
  offset = std::min(offset, text_.size());
  // The line whose start is the last one at or before the offset: a line feed just before the
  // offset already counts, as when walking from the start.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto line = static_cast<std::size_t>(after - starts_.begin()) - 1;
  const std::size_t start = starts_[line];
  // Every unit counts an ASCII character once: no need to walk the line.
  if (ascii_lines_[line]) {
    return LineCol{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(offset - start)};
  }
  const LineCol within = offset_to_line_col(text_.substr(start), offset - start, encoding);
  return LineCol{static_cast<std::uint32_t>(line), within.character};
}

LineColRange LineIndex::range(std::uint32_t start, std::uint32_t end,
                              PositionEncoding encoding) const {
  return {position(start, encoding), position(end, encoding)};
}

LineCol LineIndex::convert(LineCol position, PositionEncoding from, PositionEncoding to) const {
  if (from == to || position.line >= starts_.size()) return position;
  const std::string_view line = line_text(position.line);
  const std::uint32_t width = offset_to_line_col(line, line.size(), from).character;
  const std::uint32_t inside = std::min(position.character, width);
  const std::size_t offset = position_to_offset(line, 0, inside, from);
  const std::uint32_t converted = offset_to_line_col(line, offset, to).character;
  const std::uint32_t excess = position.character - inside;
  const std::uint32_t room = UINT32_MAX - converted;
  return LineCol{position.line, excess > room ? UINT32_MAX : converted + excess};
}

LineColRange LineIndex::convert(const LineColRange& range, PositionEncoding from,
                                PositionEncoding to) const {
  return {convert(range.start, from, to), convert(range.end, from, to)};
}

}  // namespace quilm
