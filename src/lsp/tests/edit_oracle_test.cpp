// Every rename and code action over generated layered projects leaves the project whole, or is
// refused with a reason (the oracle: edit_oracle.hpp). A few fixed seeds here; the benchmark
// bench/edit_oracle.cpp runs many more.
#include "lsp/tests/edit_oracle.hpp"

#include "base/tests/sanitizers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace quilm::lsp::edit_oracle {
namespace {

// Faults the oracle still finds, each matched against the failures' first lines. A fixed fault
// makes its row fail as no longer seen: delete the row then.
struct KnownFault {
  const char* failures;  // a regular expression over a failure's first line
  const char* fault;
};
const std::vector<KnownFault> kKnownFaults = {};

TEST(EditOracle, RenamesAndCodeActionsLeaveTheProjectWhole) {
  // Under a sanitizer fewer projects: each one is loaded again once per distinct edit.
  const int projects = quilm::test_support::kSanitized ? 3 : 12;
  Report report;
  for (unsigned seed : {41u, 20261216u}) report.add(check_projects(seed, projects));
  std::vector<int> seen(kKnownFaults.size(), 0);
  bool unknown = false;
  for (const auto& [signature, failure] : report.failures) {
    bool known = false;
    for (std::size_t i = 0; i < kKnownFaults.size() && !known; ++i) {
      if (std::regex_match(signature, std::regex(kKnownFaults[i].failures))) {
        if (seen[i]++ == 0) {
          std::cout << "known fault: " << kKnownFaults[i].fault << "\n  e.g. "
                    << failure.example.substr(0, failure.example.find('\n')) << "\n";
        }
        known = true;
      }
    }
    // QUILM_ORACLE_ALL=1 lists the known ones too, with an example each.
    if (known && std::getenv("QUILM_ORACLE_ALL"))
      std::cout << signature << " (" << failure.count << " times)\n  e.g. " << failure.example
                << "\n";
    if (known) continue;
    unknown = true;
    ADD_FAILURE() << signature << " (" << failure.count << " times)\n  e.g. " << failure.example;
  }
  if (unknown) {
    for (const auto& [label, text] : report.projects) std::cout << label << ":\n" << text;
  }
  // Fewer projects may not meet every known fault, nor every kind of action.
  if (!quilm::test_support::kSanitized) {
    for (std::size_t i = 0; i < kKnownFaults.size(); ++i)
      EXPECT_GT(seen[i], 0) << "no longer seen, delete its row: " << kKnownFaults[i].fault;
    // Every kind of action took part: casts, new models, sources lines, the CTE refactorings.
    for (const char* kind : {"CAST", "Create", "Add", "Extract", "Inline", "Remove"})
      EXPECT_GT(report.action_kinds[kind], 0) << kind;
  }
  EXPECT_GT(report.renames, quilm::test_support::kSanitized ? 20 : 100);
  RecordProperty("renames", report.renames);
  RecordProperty("refusals", report.refusals);
  RecordProperty("actions", report.actions);
}

}  // namespace
}  // namespace quilm::lsp::edit_oracle
