// Every rename and code action over generated layered projects leaves the project whole, or is
// refused with a reason (the oracle: edit_oracle.hpp). A few fixed seeds here; the benchmark
// bench/edit_oracle.cpp runs many more.
#include "lsp/tests/edit_oracle.hpp"

#include "base/tests/sanitizers.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace quilm::lsp::edit_oracle {
namespace {

TEST(EditOracle, RenamesAndCodeActionsLeaveTheProjectWhole) {
  // Under a sanitizer fewer projects: each one is loaded again once per distinct edit.
  const int projects = quilm::test_support::kSanitized ? 3 : 12;
  Report report;
  for (unsigned seed : {41u, 20261216u}) report.add(check_projects(seed, projects));
  for (const auto& [signature, failure] : report.failures)
    ADD_FAILURE() << signature << " (" << failure.count << " times)\n  e.g. " << failure.example;
  if (!report.failures.empty()) {
    for (const auto& [label, text] : report.projects) std::cout << label << ":\n" << text;
  }
  std::cout << report.renames << " renames, " << report.refusals << " refusals, "
            << report.actions << " code actions checked\n";
  for (const auto& [kind, count] : report.action_kinds) std::cout << "  " << kind << ": " << count << "\n";
  EXPECT_GT(report.renames, 0);
  EXPECT_GT(report.actions, 0);
  RecordProperty("renames", report.renames);
  RecordProperty("refusals", report.refusals);
  RecordProperty("actions", report.actions);
}

}  // namespace
}  // namespace quilm::lsp::edit_oracle
