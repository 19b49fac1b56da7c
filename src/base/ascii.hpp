// Comparing words case-insensitively where only ASCII letters fold: keywords and fixed words of
// file formats (a CSV's "inf" or "NaN"), not names the user wrote.
#pragma once

#include <algorithm>
#include <string_view>

namespace quilm {

// Whether `a` and `b` are equal once a-z / A-Z are folded (no other character is).
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace quilm
