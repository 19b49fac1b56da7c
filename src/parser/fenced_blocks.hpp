// YAML blocks between "---" fence lines: the metadata block at the head of a model and the doc
// block in front of each function definition. The SQL grammar never sees them: masking turns every
// line of a block into a comment or blank line of the same byte length, so offsets into the masked
// text are offsets into the file.
#pragma once

#include "syntax/cursor.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::parser {

struct FencedBlock {
  std::string content;  // the lines between the fences, line ends kept as they stand
  std::size_t start;    // first byte of the opening fence line
  std::size_t end;      // just past the newline of the closing fence line (or the text's end)
  friend bool operator==(const FencedBlock&, const FencedBlock&) = default;
};

// Fence lines pair up in text order; a last unpaired fence opens nothing.
std::vector<FencedBlock> find_fenced_blocks(std::string_view text);

// Same byte length and line offsets as `text`; lines of blocks become "--" plus spaces (or spaces
// when shorter than two bytes).
std::string mask_fenced_blocks(std::string_view text);

// For each offset (in input order), the block standing directly in front of it: only blank lines
// and lines starting with "--" may lie between the block and the offset's line.
std::vector<std::optional<FencedBlock>> doc_blocks_for_offsets(
    std::string_view text, const std::vector<std::size_t>& offsets);

// The content of the doc block in front of `node` (a definition of the tree of the masked text);
// `text` is the unmasked text, where the fences survive.
std::optional<std::string> doc_block_text(const syntax::Node& node, std::string_view text);

}  // namespace quilm::parser
