#include "base/line_index.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/text.hpp"

namespace quilm {

namespace {

// Bytes walked at most between two resting points of a line.
constexpr std::size_t kRestingSpacing = 128;

// Length in bytes and width in each unit of the character starting at `pos`, as positions.cpp
// counts them: a byte that is not UTF-8 is one character.
struct Step {
  std::size_t bytes;
  std::uint32_t utf16;
};

Step step_at(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return {1, 1};
  const DecodedChar c = decode_utf8(text, pos);
  return {c.len, c.valid && c.cp > 0xFFFF ? 2u : 1u};
}

std::uint32_t units_of(const Step& step, PositionEncoding encoding) {
  return encoding == PositionEncoding::Utf16 ? step.utf16 : 1u;
}

std::uint32_t saturated_sum(std::uint32_t a, std::uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) { build(); }

LineIndex::LineIndex(std::shared_ptr<const std::string> text)
    : owned_(std::move(text)), text_(*owned_) {
  build();
}

void LineIndex::build() {
  starts_.push_back(0);
  for (std::size_t i = text_.find('\n'); i != std::string_view::npos; i = text_.find('\n', i + 1)) {
    starts_.push_back(i + 1);
  }
  for (std::size_t i = text_.find('\r'); i != std::string_view::npos; i = text_.find('\r', i + 1)) {
    if (i + 1 < text_.size() && text_[i + 1] == '\n') continue;
    if (protocol_starts_.empty()) protocol_starts_ = starts_;
    protocol_starts_.push_back(i + 1);
  }
  std::sort(protocol_starts_.begin(), protocol_starts_.end());
  ascii_lines_.reserve(starts_.size());
  first_point_.reserve(starts_.size() + 1);
  for (std::size_t line = 0; line < starts_.size(); ++line) {
    first_point_.push_back(static_cast<std::uint32_t>(points_.size()));
    const std::size_t start = starts_[line];
    const std::size_t end = line_end(line);
    const std::string_view content = text_.substr(start, end - start);
    const bool ascii = std::all_of(content.begin(), content.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    ascii_lines_.push_back(ascii);
    if (ascii) continue;
    RestingPoint at{start, 0, 0};
    points_.push_back(at);
    std::size_t last = start;
    while (at.offset < end) {
      const Step step = step_at(text_, at.offset);
      at.offset += step.bytes;
      at.scalars += 1;
      at.utf16 += step.utf16;
      if (at.offset - last >= kRestingSpacing && at.offset < end) {
        points_.push_back(at);
        last = at.offset;
      }
    }
  }
  first_point_.push_back(static_cast<std::uint32_t>(points_.size()));
}

std::size_t LineIndex::line_of(std::size_t offset) const {
  // The line whose start is the last one at or before the offset: a line feed just before the
  // offset already counts, as when walking from the start.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

std::size_t LineIndex::line_end(std::size_t line) const {
  return line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
}

std::uint32_t LineIndex::units_to(std::size_t line, std::size_t offset,
                                  PositionEncoding encoding) const {
  const std::size_t start = starts_[line];
  // Every unit counts an ASCII character once: no need to walk the line.
  if (ascii_lines_[line]) return static_cast<std::uint32_t>(offset - start);
  const auto first = points_.begin() + first_point_[line];
  const auto last = points_.begin() + first_point_[line + 1];
  const auto point = std::prev(std::upper_bound(
      first, last, offset, [](std::size_t o, const RestingPoint& p) { return o < p.offset; }));
  std::size_t pos = point->offset;
  std::uint32_t units = encoding == PositionEncoding::Utf16 ? point->utf16 : point->scalars;
  // Characters whose first byte lies before the offset count: one inside a character counts whole.
  while (pos < offset) {
    const Step step = step_at(text_, pos);
    units += units_of(step, encoding);
    pos += step.bytes;
  }
  return units;
}

std::size_t LineIndex::offset_at(std::size_t line, std::uint32_t units, std::size_t limit,
                                 PositionEncoding encoding) const {
  const std::size_t start = starts_[line];
  if (ascii_lines_[line]) return std::min(limit, start + units);
  const auto first = points_.begin() + first_point_[line];
  const auto last = points_.begin() + first_point_[line + 1];
  const auto count = [encoding](const RestingPoint& p) {
    return encoding == PositionEncoding::Utf16 ? p.utf16 : p.scalars;
  };
  const auto point = std::prev(std::upper_bound(
      first, last, units, [&](std::uint32_t u, const RestingPoint& p) { return u < count(p); }));
  if (point->offset >= limit) return limit;
  std::size_t pos = point->offset;
  std::uint32_t reached = count(*point);
  // A unit inside a character (the middle of a surrogate pair) gives the offset after it.
  while (pos < limit && reached < units) {
    const Step step = step_at(text_, pos);
    reached += units_of(step, encoding);
    pos += step.bytes;
  }
  return pos;
}

LineCol LineIndex::position(std::size_t offset, PositionEncoding encoding) const {
  offset = std::min(offset, text_.size());
  const std::size_t line = line_of(offset);
  return LineCol{static_cast<std::uint32_t>(line), units_to(line, offset, encoding)};
}

LineColRange LineIndex::range(std::uint32_t start, std::uint32_t end,
                              PositionEncoding encoding) const {
  return {position(start, encoding), position(end, encoding)};
}

std::size_t LineIndex::offset(LineCol position, PositionEncoding encoding) const {
  if (position.line >= starts_.size()) return text_.size();
  return offset_at(position.line, position.character, line_end(position.line), encoding);
}

std::size_t LineIndex::protocol_line_end(std::size_t protocol_line) const {
  const std::vector<std::size_t>& starts = protocol_starts();
  if (protocol_line + 1 >= starts.size()) return text_.size();
  // The next line starts after this one's line feed or lone return.
  return starts[protocol_line + 1] - 1;
}

namespace {

// Where no lone return makes the editor's lines differ from the server's, a place on a server line
// is the same place on the editor's line of that number: only here is one read as the other.
EditorPosition same_line(LineCol position) { return {position.line, position.character}; }
LineCol same_line(EditorPosition position) { return {position.line, position.character}; }

}  // namespace

EditorPosition LineIndex::protocol_position(std::size_t offset, PositionEncoding encoding) const {
  if (lines_agree()) return same_line(position(offset, encoding));
  offset = std::min(offset, text_.size());
  const std::vector<std::size_t>& starts = protocol_starts();
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
  const auto protocol_line = static_cast<std::size_t>(after - starts.begin()) - 1;
  const std::size_t start = starts[protocol_line];
  // An editor line never crosses a line feed: it lies inside one server line.
  const std::size_t line = line_of(start);
  return EditorPosition{static_cast<std::uint32_t>(protocol_line),
                        units_to(line, offset, encoding) - units_to(line, start, encoding)};
}

std::size_t LineIndex::protocol_offset(EditorPosition position, PositionEncoding encoding) const {
  if (lines_agree()) return offset(same_line(position), encoding);
  const std::vector<std::size_t>& starts = protocol_starts();
  if (position.line >= starts.size()) return text_.size();
  const std::size_t start = starts[position.line];
  const std::size_t line = line_of(start);
  const std::uint32_t before = units_to(line, start, encoding);
  return offset_at(line, saturated_sum(before, position.character),
                   protocol_line_end(position.line), encoding);
}

}  // namespace quilm
