// Hostile texts: alias bombs, deep nesting and self-referencing anchors end with an error
// instead of exhausting time, memory or the stack.
#include <gtest/gtest.h>

#include <string>

#include "yaml/record.hpp"

namespace quilm::yaml {
namespace {

std::string outcome(const std::string& text) {
  Result<Value> r = read_text<Value>(text);
  return r ? "ok" : r.error().message;
}

std::string nested(std::size_t depth, const char* open, const char* close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Limits, NestingBeyond128IsRefused) {
  EXPECT_EQ(outcome(nested(128, "[", "]")), "ok");
  EXPECT_EQ(outcome(nested(129, "[", "]")), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(outcome(nested(10'000, "[", "]")), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(outcome(nested(10'000, "{a: ", "}")), "recursion limit exceeded at line 1 column 513");
  // Far deeper than any stack would survive if anything recursed per level.
  EXPECT_EQ(outcome(nested(1'000'000, "[", "]")), "recursion limit exceeded at line 1 column 129");
  std::string block;
  for (int i = 0; i < 1'000; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "- \n";
  EXPECT_EQ(outcome(block).rfind("recursion limit exceeded", 0), 0u);
}

TEST(Limits, AliasBombsAreRefused) {
  // Nine levels of nine aliases each would expand to 9^9 leaves.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  std::string previous = "a";
  for (char level = 'b'; level <= 'i'; ++level) {
    std::string name(1, level);
    bomb += name + ": &" + name + " [";
    for (int i = 0; i < 9; ++i) bomb += (i ? ", *" : "*") + previous;
    bomb += "]\n";
    previous = name;
  }
  EXPECT_EQ(outcome(bomb), "repetition limit exceeded");

  // One big anchored node repeated many times: few replays, each copying a lot.
  std::string wide = "a: &a [";
  for (int i = 0; i < 20'000; ++i) wide += "xxxxxxxx, ";
  wide += "x]\nb: [";
  for (int i = 0; i < 20'000; ++i) wide += "*a, ";
  wide += "*a]\n";
  EXPECT_EQ(outcome(wide), "repetition limit exceeded");

  // One long tag repeated: every replay copies the tag as well.
  std::string tagged = "a: &a !" + std::string(100'000, 't') + " x\nb: [";
  for (int i = 0; i < 200; ++i) tagged += "*a, ";
  tagged += "*a]\n";
  EXPECT_EQ(outcome(tagged), "repetition limit exceeded");

  // Honest reuse stays well within the budget.
  EXPECT_EQ(outcome("base: &b {x: 1, y: [1, 2]}\none: *b\ntwo: *b\nthree: [*b, *b]\n"), "ok");
}

TEST(Limits, AnAliasInsideItsOwnAnchorEndsAtTheNestingLimit) {
  EXPECT_EQ(outcome("&a [*a]"), "recursion limit exceeded");
  EXPECT_EQ(outcome("a: &a {b: *a}").rfind("recursion limit exceeded", 0), 0u);
}

}  // namespace
}  // namespace quilm::yaml
