// Line starts of one text, so that many offsets or positions in it are converted without walking
// the text from its start for each one: the analysis turns byte offsets into the editor's
// positions and back.
//
// Two kinds of line: the server's own positions (what tests and tools print) end a line at a line
// feed only, as base/positions.hpp does, and their results equal those
// conversions. The editor's lines end at "\r\n", "\r" or "\n", so a lone carriage return starts a
// new editor line; the protocol_* methods count those. The two meet only through byte offsets.
//
// Any lookup costs a binary search and a walk of at most a few hundred bytes: lines holding a byte
// above 0x7F keep resting points where the counts of both units are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/positions.hpp"

namespace quilm {

class LineIndex {
 public:
  // The text must outlive the index.
  explicit LineIndex(std::string_view text);
  // Keeps the text alive with the index.
  explicit LineIndex(std::shared_ptr<const std::string> text);

  std::string_view text() const { return text_; }

  // ---- The server's positions (lines end at a line feed) ----

  // As offset_to_line_col.
  LineCol position(std::size_t offset,
                   PositionEncoding encoding = PositionEncoding::ScalarValue) const;
  LineColRange range(std::uint32_t start, std::uint32_t end,
                     PositionEncoding encoding = PositionEncoding::ScalarValue) const;
  // As position_to_offset.
  std::size_t offset(LineCol position,
                     PositionEncoding encoding = PositionEncoding::ScalarValue) const;

  // ---- The editor's positions (lines end at "\r\n", "\r" or "\n") ----

  EditorPosition protocol_position(std::size_t offset, PositionEncoding encoding) const;
  // A character past the end of its line gives the line's end (its lone carriage return, or its
  // line feed as position_to_offset does); a line past the last gives the text's end.
  std::size_t protocol_offset(EditorPosition position, PositionEncoding encoding) const;

  // Whether the editor's lines are the server's: no carriage return stands without a line feed.
  bool lines_agree() const { return protocol_starts_.empty(); }

 private:
  // A place on a non-ASCII line where both counts from the line's start are known.
  struct RestingPoint {
    std::size_t offset;
    std::uint32_t scalars;
    std::uint32_t utf16;
  };

  void build();
  std::size_t line_of(std::size_t offset) const;
  std::size_t line_end(std::size_t line) const;  // offset of its line feed, or the text's end
  // Units from the line's start to `offset` (on that line).
  std::uint32_t units_to(std::size_t line, std::size_t offset, PositionEncoding encoding) const;
  // The first offset at or after which `units` (counted from the line's start) are reached, no
  // further than `limit`.
  std::size_t offset_at(std::size_t line, std::uint32_t units, std::size_t limit,
                        PositionEncoding encoding) const;
  const std::vector<std::size_t>& protocol_starts() const {
    return protocol_starts_.empty() ? starts_ : protocol_starts_;
  }
  std::size_t protocol_line_end(std::size_t protocol_line) const;

  std::shared_ptr<const std::string> owned_;
  std::string_view text_;
  std::vector<std::size_t> starts_;           // byte offset of each line's start; the first is 0
  std::vector<std::size_t> protocol_starts_;  // the editor's, when a lone return makes them differ
  std::vector<bool> ascii_lines_;  // per line: no byte of it (line feed aside) is above 0x7F
  std::vector<std::uint32_t> first_point_;  // per line and one past: its first resting point
  std::vector<RestingPoint> points_;
};

}  // namespace quilm
