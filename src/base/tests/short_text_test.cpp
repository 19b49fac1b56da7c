// One-word texts: the inline form and the heap form on either side of their border keep every
// byte (NUL included) through copies, moves and assignments, and compare as the texts do.
#include "base/short_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quilm {
namespace {

TEST(ShortText, KeepsEveryTextThroughCopiesAndMoves) {
  const std::vector<std::string> texts = {"", "a", "id", std::string("a\0b", 3), "seven77",
                                          "eight888", std::string(1000, 'x')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    ShortText made(text);
    EXPECT_EQ(made.view(), text);
    EXPECT_EQ(made.size(), text.size());
    EXPECT_EQ(made.empty(), text.empty());
    ShortText copy = made;
    ShortText moved = std::move(made);
    EXPECT_EQ(copy, text);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(made.empty());  // NOLINT: a moved-from text is empty
    for (const std::string& other : texts) {
      ShortText assigned(other);
      assigned = copy;
      EXPECT_EQ(assigned.str(), text);
      EXPECT_EQ(ShortText(other) == copy, other == text);
      EXPECT_EQ(ShortText(other) < copy, other < text);
    }
  }
}

TEST(ShortText, ConcatJoinsItsPartsOnEitherSideOfTheInlineBorder) {
  const std::vector<std::vector<std::string>> cases = {
      {"", "", ""},          {"a", "", "bc"},      {"sev", "en", "77"},
      {"eigh", "t8", "88"},  {std::string("\0\xff", 2), "x", ""},
      {"a", std::string(1000, 'x'), "z"}};
  for (const std::vector<std::string>& parts : cases) {
    const std::string joined = parts[0] + parts[1] + parts[2];
    SCOPED_TRACE(joined.size());
    const ShortText made = ShortText::concat({parts[0], parts[1], parts[2]});
    EXPECT_EQ(made.view(), joined);
    EXPECT_EQ(made, ShortText(joined));
    EXPECT_EQ(ShortText::concat({}), ShortText());
  }
}

}  // namespace
}  // namespace quilm
