// Line starts of one text, so that many offsets or positions in it are converted without walking
// the text from its start for each one: the checks turn parse-error spans into ranges, and the
// server turns outgoing ranges into the position unit it agreed on with the editor.
//
// Results equal those of the conversions in parser/positions.hpp, which count from the text's
// start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/positions.hpp"

namespace quilm {

class LineIndex {
 public:
  // The text must outlive the index.
  explicit LineIndex(std::string_view text);

  // As offset_to_line_col.
  LineCol position(std::size_t offset,
                   PositionEncoding encoding = PositionEncoding::ScalarValue) const;
  LineColRange range(std::uint32_t start, std::uint32_t end,
                     PositionEncoding encoding = PositionEncoding::ScalarValue) const;

  // The same place counted in the other unit. A position past the end of its line keeps its excess
  // characters, and a line past the last is kept whole, so ranges that do not fit the text are not
  // folded onto its end.
  LineCol convert(LineCol position, PositionEncoding from, PositionEncoding to) const;
  LineColRange convert(const LineColRange& range, PositionEncoding from, PositionEncoding to) const;

 private:
  std::string_view line_text(std::size_t line) const;  // without its line feed

  std::string_view text_;
  std::vector<std::size_t> starts_;  // byte offset of each line's start; the first is 0
  std::vector<bool> ascii_lines_;    // per line: no byte of it (line feed aside) is above 0x7F
};

}  // namespace quilm
