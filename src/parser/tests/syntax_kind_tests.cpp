/*
 * Pins the numbering of syntax kinds: sampled kinds must round-trip through from_raw and to_raw
 * and carry their spelling from kind_name, a number past EOF must raise a logic_error, and a scan
 * over every number fixes which kinds are trivia or keywords.
 */
#include "parser/syntax_kind.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quilm::parser {
namespace {

TEST(SyntaxKind, RawNumbersAndNames) {
  struct Case {
    std::uint16_t raw;
    SyntaxKind kind;
    std::string_view name;
  };
  const Case cases[] = {
      {0, SyntaxKind::SELECT_KW, "SELECT_KW"},
      {72, SyntaxKind::EXTRACT_KW, "EXTRACT_KW"},
      {80, SyntaxKind::ONLY_KW, "ONLY_KW"},
      {85, SyntaxKind::STAR, "STAR"},
      {94, SyntaxKind::MULTIPLY, "MULTIPLY"},
      {117, SyntaxKind::IDENT, "IDENT"},
      {120, SyntaxKind::FILE, "FILE"},
      {173, SyntaxKind::FETCH_CLAUSE, "FETCH_CLAUSE"},
      {183, SyntaxKind::QUILM_PATH_CALL, "QUILM_PATH_CALL"},
      {206, SyntaxKind::EXPR_CTX, "EXPR_CTX"},
      {207, SyntaxKind::ERROR, "ERROR"},
      {208, SyntaxKind::EOF_, "EOF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_raw(c.raw), c.kind) << c.raw;
    EXPECT_EQ(to_raw(c.kind), c.raw);
    EXPECT_EQ(kind_name(c.kind), c.name);
  }
  try {
    from_raw(209);
    FAIL() << "209 is no kind";
  } catch (const std::logic_error& e) {
    // The message is compared whole, so any rewording of that assertion breaks this test.
    EXPECT_STREQ(e.what(), "assertion failed: raw.0 <= SyntaxKind::EOF as u16");
  }
}

TEST(SyntaxKind, TriviaAndKeywords) {
  for (std::uint16_t raw = 0; raw < kSyntaxKindCount; ++raw) {
    SyntaxKind k = from_raw(raw);
    // Trivia are exactly 118 and 119, and keywords form the contiguous run 0 through 72.
    EXPECT_EQ(is_trivia(k), raw == 118 || raw == 119) << raw;
    EXPECT_EQ(is_keyword(k), raw <= 72) << raw;
  }
}

}  // namespace
}  // namespace quilm::parser
