// Applies text edits to a text as an editor does: every range read in the original text, the
// edits then applied from the last to the first.
#pragma once

#include "features/edits.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quilm::features::test_support {

inline std::string apply_edits(std::string text, std::vector<TextEdit> edits) {
  struct Placed {
    std::size_t start, end;
    std::string text;
  };
  std::vector<Placed> placed;
  for (const TextEdit& edit : edits) {
    placed.push_back({edit.span.start, edit.span.end, edit.new_text});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.start > b.start; });
  for (const Placed& p : placed) text.replace(p.start, p.end - p.start, p.text);
  return text;
}

}  // namespace quilm::features::test_support
