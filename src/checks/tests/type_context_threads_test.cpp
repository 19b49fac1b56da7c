// A finished scope is shared between threads: each copies it for its nested scopes and registers
// into the copy, while the maps stay shared until a copy changes one of them.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "checks/expr_typing.hpp"
#include "checks/tests/typing_test_util.hpp"
#include "checks/type_context.hpp"
#include "checks/type_scopes.hpp"

namespace quilm::db {
namespace {

TEST(TypeContextThreads, CopiesOfASharedScopeNeverDisturbIt) {
  auto shared = std::make_shared<const TypeContext>(typing_test::columns_of_t());
  const TypeContext before = *shared;
  auto statement = typing_test::parse_select("WITH w AS (SELECT i + 1 AS x FROM t) SELECT w.x, n");
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 200; ++round) {
        TypeContext nested = select_scope(statement, *shared);
        nested.add_alias("mine", "t");
        auto x = infer_expr_type(typing_test::select_item(statement, 0), nested);
        auto n = infer_expr_type(typing_test::select_item(statement, 1), *shared);
        if (!x || !n || shared->is_cte("w") || shared->alias_target("mine")) ++failures[k];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(*shared, before);
}

}  // namespace
}  // namespace quilm::db
