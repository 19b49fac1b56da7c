// A finished scope is shared between threads: each copies it for its nested scopes and registers
// into the copy, while the maps stay shared until a copy changes one of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "typing/expr_typing.hpp"
#include "typing/tests/typing_test_util.hpp"
#include "typing/type_context.hpp"
#include "typing/type_scopes.hpp"

namespace quilm::typing {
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

// A shared scope is read by several threads at once; scans by name in a large one build its index
// on the way, and every thread gets the answers of a plain scan.
TEST(TypeContextThreads, ScansOfOneLargeScopeAgree) {
  TypeContext scope;
  for (int r = 0; r < 10; ++r) {
    ColumnItems columns;
    for (int c = 0; c < 10; ++c) {
      columns.emplace_back("c" + std::to_string(r * 5 + c),
                           ExprType{types::SqlType::decimal(r + 1, 0), false});
    }
    scope.add_model_columns("r" + std::to_string(r), columns);
  }
  std::vector<const ExprType*> expected;
  for (int n = 0; n < 80; ++n) {
    const std::string suffix = ".c" + std::to_string(n);
    const ExprType* first = nullptr;
    for (const auto& [key, type] : scope.model_columns().entries()) {
      if (key.ends_with(suffix)) {
        first = &type;
        break;
      }
    }
    expected.push_back(first);
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (int n = 0; n < 80; ++n) {
          if (scope.lookup_column(std::nullopt, "c" + std::to_string(n)) != expected[n]) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quilm::typing
