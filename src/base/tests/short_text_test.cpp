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

}  // namespace
}  // namespace quilm
