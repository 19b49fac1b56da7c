// Where a piece of an ASCII test text lies, as the checks report ranges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "typing/diagnostic.hpp"

namespace quilm::db::test_support {

// The range of the first `needle` in an ASCII `text`.
inline typing::DiagnosticRange range_of(const std::string& text, const std::string& needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  auto position = [&](std::size_t offset) {
    const auto line = std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n');
    const std::size_t newline = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
    const std::size_t first = newline == std::string::npos ? 0 : newline + 1;
    return LineCol{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(offset - first)};
  };
  return {position(at), position(at + needle.size())};
}

}  // namespace quilm::db::test_support
