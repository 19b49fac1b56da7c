// What the text before the cursor completes: each row is a prefix (the cursor at its end, or at
// "$") and the context it gives, through the six tests in their order.
#include "features/completion_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::features {
namespace {

std::string shown_context(const CompletionContext& context) {
  struct Visitor {
    std::string operator()(const context::RefArg&) const { return "ref"; }
    std::string operator()(const context::SourceArg&) const { return "source"; }
    std::string operator()(const context::SelectList&) const { return "select"; }
    std::string operator()(const context::Qualifier& q) const { return "qualifier " + q.qualifier; }
    std::string operator()(const context::TableName&) const { return "table"; }
    std::string operator()(const context::QuilmNamespace&) const { return "namespace"; }
    std::string operator()(const context::Passing& p) const {
      return "passing " + p.function + " " + p.param;
    }
    std::string operator()(const context::Nothing&) const { return "nothing"; }
  };
  return std::visit(Visitor{}, context);
}

TEST(CompletionContext, FirstTestThatMatchesDecides) {
  struct Case {
    std::string marked;  // the cursor at "$", else at the end
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "nothing"},
      {"$SELECT a FROM t", "nothing"},
      // PASSING bodies, whatever the case of the keywords; the last call path in the prefix wins.
      {"SELECT quilm.functions.f(x) PASSING t AS (", "passing f t"},
      {"SELECT quilm.functions.f(x) PASSING tbl AS (", "passing f tbl"},
      {"SELECT quilm.functions.f(x) passing t as (", "passing f t"},
      {"SELECT quilm.functions.f(x) PASSING t AS (SELECT quilm.functions.g(1), ", "passing g t"},
      {"SELECT quilm.functions.lib.f(x) PASSING t AS (SELECT (a) ", "passing lib t"},
      {"SELECT quilm.functions.f(x) PASSING AS (", "select"},
      // Closed parentheses inside the body are passed over; a closed body is no body.
      {"SELECT quilm.functions.f(x) PASSING t AS ((a) + f(b), ", "passing f t"},
      {"SELECT quilm.functions.f(x) PASSING t AS (a) ", "select"},
      // The namespace word is case-sensitive; "quilm.fn." is left to the later tests.
      {"SELECT * FROM quilm.", "namespace"},
      {"SELECT * FROM quilm.m", "namespace"},
      {"SELECT * FROM quilm.models.ord", "namespace"},
      {"SELECT * FROM QUILM.mo", "qualifier QUILM"},
      {"SELECT quilm.fn.x", "qualifier fn"},
      {"source('", "source"},
      {"source(\"", "source"},
      {"source('a')", "nothing"},
      {"source(", "nothing"},
      {"ref('", "ref"},
      // The last call counts, and its argument has exactly one quote of either kind.
      {"source('a'), source('", "source"},
      {"source('a', \"", "nothing"},
      {"ssource('", "source"},
      {"SELECT o.amo", "qualifier o"},
      {"SELECT o.", "qualifier o"},
      {"SELECT 1x.a", "select"},
      {"SELECT quilm.sources", "namespace"},
      {"SELECT a, ", "select"},
      {"select a, ", "nothing"},
      {"SELECT a FROM ", "table"},
      {"SELECT a FROM quilm.models.x ", "table"},
      {"SELECT a FROM quilm.models.x$ ", "namespace"},
      {"SELECT a FROM quilm.models.x y z", "nothing"},
      // "orders" holds ORDER: a clause word is matched as a substring.
      {"SELECT a FROM quilm.models.orders ", "nothing"},
      {"SELECT a FROM t JOIN ", "table"},
      {"SELECT a FROM t WHERE a > ", "nothing"},
      {"select a from ", "table"},
  };
  for (const Case& c : cases) {
    std::string text = c.marked;
    std::size_t offset = text.size();
    if (const std::size_t at = text.find('$'); at != std::string::npos) {
      text.erase(at, 1);
      offset = at;
    }
    EXPECT_EQ(shown_context(completion_context(text, offset)), c.expected) << c.marked;
  }
  // An offset past the text reads the whole text.
  EXPECT_EQ(shown_context(completion_context("SELECT o.", 99)), "qualifier o");
}

}  // namespace
}  // namespace quilm::features
