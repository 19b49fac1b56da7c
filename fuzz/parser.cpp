// Fuzzes the SQL-dialect parser on arbitrary bytes: the tree must reproduce the input exactly, its
// tokens must cover it without gaps, every node must span its children, and masking must keep every
// byte offset.
#include "invariant.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/parse.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quilm::fuzz::check;

void check_parse(std::string_view text) {
  quilm::parser::Parse parse = quilm::parser::parse_source(text);
  const quilm::syntax::Tree& tree = *parse.tree;
  check(tree.text() == text, "tree text equals the input");
  check(parse.root().text() == text, "root text equals the input");

  // end holds where the previous token stopped, so the first token must start at 0 and each next
  // one exactly there; an empty input has no tokens and passes with end at 0.
  std::uint32_t end = 0;
  std::string joined;
  for (std::uint32_t t = 0; t < tree.token_count(); ++t) {
    quilm::syntax::TextRange r = tree.token_range(t);
    check(r.start == end && r.end > r.start, "tokens are gapless and non-empty");
    end = r.end;
    joined += tree.token_text(t);
  }
  check(end == text.size() && joined == text, "tokens cover the input");

  for (std::uint32_t n = 0; n < tree.node_count(); ++n) {
    quilm::syntax::TextRange range = tree.node_range(n);
    std::uint32_t at = range.start;
    // Walking the children in order moves at to each child's end, so a childless node passes only
    // if its range is empty.
    for (quilm::syntax::ElementId child : tree.children(n)) {
      quilm::syntax::TextRange r = tree.range(child);
      check(r.start == at, "children are contiguous");
      check(tree.parent(child) == n, "children know their parent");
      at = r.end;
    }
    check(at == range.end, "a node spans its children");
  }
  for (const quilm::parser::ParseError& e : parse.errors) {
    check(e.range.start <= e.range.end && e.range.end <= text.size(),
          "error spans lie in the text");
    check(!parse.message(e).empty(), "errors have messages");
  }
  // The whole Parse is compared, errors included, not just the text.
  check(quilm::parser::parse_source(text) == parse, "parsing is deterministic");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_parse(text);

  // Keeping the length and every newline lets offsets and lines found in the masked text point at
  // the same place in the input.
  std::string masked = quilm::parser::mask_fenced_blocks(text);
  check(masked.size() == text.size(), "masking keeps the length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    check((text[i] == '\n') == (masked[i] == '\n'), "masking keeps line offsets");
  }
  // The masked text must meet every invariant that arbitrary input must meet.
  check_parse(masked);
  std::vector<std::size_t> offsets;
  // The step of 1 + size/8 samples from 0 up to size, ending at the end itself when the step
  // divides it: 16 bytes give 0, 3, 6, 9, 12, 15, and empty input gives just 0.
  for (std::size_t i = 0; i <= text.size(); i += 1 + text.size() / 8) offsets.push_back(i);
  auto docs = quilm::parser::doc_blocks_for_offsets(text, offsets);
  check(docs.size() == offsets.size(), "one doc block entry per offset");
  return 0;
}
