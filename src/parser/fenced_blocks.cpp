/*
 * Finds YAML blocks between "---" fence lines by walking the text line by line, masks them for the
 * SQL grammar, and attaches each block to the definition that follows it. find_fenced_blocks is
 * the one source of blocks: masking walks its result alongside the lines, and
 * doc_blocks_for_offsets matches its blocks against sorted offsets and then checks the lines
 * between. line_at keeps every byte and only reports bounds, so block bounds are offsets into the
 * original text.
 */
#include "parser/fenced_blocks.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <numeric>

namespace quilm::parser {

namespace {

// One line of the text: [start, end) without its newline; `next` is where the following line
// starts.
struct Line {
  std::size_t start;
  std::size_t end;
  std::size_t next;
};

Line line_at(std::string_view text, std::size_t start) {
  std::size_t nl = text.find('\n', start);
  // A last line without a newline ends at the text's end, and its `next` is the end too, which
  // stops every line walk.
  if (nl == std::string_view::npos) return {start, text.size(), text.size()};
  return {start, nl, nl + 1};
}

bool is_fence(std::string_view line) {
  // Most lines are rejected by their first visible ASCII character without decoding the rest.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
  // An ASCII first character other than '-' can never trim to "---"; a non-ASCII byte is left to
  // trim_unicode.
  if (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80 && line[i] != '-') return false;
  return trim_unicode(line) == "---";
}

// Blank, or a SQL line comment once trimmed: such lines may separate a doc block from its
// definition.
bool is_blank_or_comment(std::string_view line) {
  std::string_view trimmed = trim_unicode(line);
  return trimmed.empty() || trimmed.starts_with("--");
}

}  // namespace

std::vector<FencedBlock> find_fenced_blocks(std::string_view text) {
  std::vector<FencedBlock> blocks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Line open = line_at(text, pos);
    pos = open.next;
    // A line that is not a fence is skipped; a fence looks for its partner among the following
    // lines.
    if (!is_fence(text.substr(open.start, open.end - open.start))) continue;
    for (std::size_t search = open.next; search < text.size();) {
      Line close = line_at(text, search);
      if (is_fence(text.substr(close.start, close.end - close.start))) {
        // Content runs from the line after the opening fence to the start of the closing fence
        // line: for "---\na: 1\n---\n" it is "a: 1\n", with start 0 and end 13.
        blocks.push_back(
            {std::string(text.substr(open.next, close.start - open.next)), open.start, close.next});
        pos = close.next;
        break;
      }
      search = close.next;
    }
    if (pos == open.next) break;  // unclosed: no later line can be a closing fence either
  }
  return blocks;
}

std::string mask_fenced_blocks(std::string_view text) {
  std::vector<FencedBlock> blocks = find_fenced_blocks(text);
  std::string out(text);
  auto block = blocks.begin();
  for (std::size_t pos = 0; pos < text.size() && block != blocks.end();) {
    Line line = line_at(text, pos);
    while (block != blocks.end() && pos >= block->end) ++block;
    if (block != blocks.end() && pos >= block->start) {
      std::size_t n = line.end - line.start;
      // Line ends stay, so offsets hold: a line "a: 1" becomes "--  ", the fence "---" becomes "--
      // ", and a one-byte line becomes a space.
      for (std::size_t i = 0; i < n; ++i) out[line.start + i] = n >= 2 && i < 2 ? '-' : ' ';
    }
    pos = line.next;
  }
  return out;
}

std::vector<std::optional<FencedBlock>> doc_blocks_for_offsets(
    std::string_view text, const std::vector<std::size_t>& offsets) {
  std::vector<std::optional<FencedBlock>> result(offsets.size());
  // Offsets are visited through an index order sorted by value, so results still land in input
  // order; the stable sort keeps equal offsets in input order, and lower_bound then picks the
  // first of them.
  std::vector<std::size_t> order(offsets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });

  for (FencedBlock& block : find_fenced_blocks(text)) {
    // The first offset at or after the block's end is its only candidate; a block after every
    // offset attaches to none.
    auto it = std::lower_bound(order.begin(), order.end(), block.end,
                               [&](std::size_t i, std::size_t end) { return offsets[i] < end; });
    if (it == order.end()) continue;
    std::size_t target = std::min(offsets[*it], text.size());
    bool attached = true;
    // Walks the lines from the block's end to the target, checking only the part of the target's
    // line before it: with the block ending at 40, an empty line at 40 and the definition at 45
    // after four spaces on the line starting at 41, both parts are blank, so the block attaches.
    for (std::size_t pos = block.end; attached;) {
      Line line = line_at(text, pos);
      std::size_t stop = std::min(line.end, target);
      attached = is_blank_or_comment(text.substr(line.start, stop - line.start));
      // The walk ends at the target's line or at the text's end.
      if (line.end >= target || line.next >= text.size()) break;
      pos = line.next;
    }
    if (attached) result[*it] = std::move(block);
  }
  return result;
}

std::optional<std::string> doc_block_text(const syntax::Node& node, std::string_view text) {
  // One offset goes in, so the single result is the node's.
  auto blocks = doc_blocks_for_offsets(text, {node.offset()});
  if (!blocks[0]) return std::nullopt;
  return std::move(blocks[0]->content);
}

}  // namespace quilm::parser
