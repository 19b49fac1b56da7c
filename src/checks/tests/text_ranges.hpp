// Where a piece of a test text lies, as the checks report ranges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "typing/diagnostic.hpp"

namespace quilm::db::test_support {

// The bytes of the first `needle` in `text`.
inline typing::DiagnosticRange range_of(const std::string& text, const std::string& needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  if (at == std::string::npos) return {};
  return typing::DiagnosticRange(static_cast<std::uint32_t>(at),
                                 static_cast<std::uint32_t>(at + needle.size()));
}

}  // namespace quilm::db::test_support
