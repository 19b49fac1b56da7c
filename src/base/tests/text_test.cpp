// Case mapping and trimming: ASCII texts take a short way past ICU, which must answer as ICU does,
// and texts with other characters still go through ICU. And the comparison that folds ASCII
// letters alone.
#include "base/text.hpp"
#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quilm {
namespace {

TEST(Text, CaseMappingOfAsciiAndOtherTexts) {
  std::string every_ascii;
  for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  std::string upper = every_ascii;
  std::string lower = every_ascii;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  EXPECT_EQ(unicode_upper(every_ascii), upper);
  EXPECT_EQ(unicode_lower(every_ascii), lower);
  EXPECT_EQ(unicode_upper(""), "");
  // One non-ASCII character anywhere sends the whole text through ICU's full mapping.
  EXPECT_EQ(unicode_upper("coalesce_stra\xC3\x9F"
                          "e"),
            "COALESCE_STRASSE");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(Text, AsciiComparisonFoldsLettersAlone) {
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("inf", "infinity"));
  // Only A-Z and a-z pair up: not the other characters 0x20 apart, nor letters beyond ASCII.
  EXPECT_FALSE(ascii_iequals("@[", "`{"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

TEST(Text, TrimmingTakesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode(" \t\n\v\f\r x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode("\x1C x \x1F"), "\x1C x \x1F");   // separators, not white space
  EXPECT_EQ(trim_unicode("\xC2\xA0 x\xE2\x80\x83"), "x");  // no-break and em spaces
  EXPECT_EQ(trim_unicode_start("\xC2\x85x "), "x ");       // next line
  EXPECT_EQ(find_unicode_space("ab\xE3\x80\x80"
                               "c d"),
            2u);
  EXPECT_EQ(find_unicode_space("abc"), std::string_view::npos);
}

}  // namespace
}  // namespace quilm
