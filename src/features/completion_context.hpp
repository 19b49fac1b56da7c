// What the cursor is completing, read from the text before it alone (no tree, no database): the
// argument of ref( or source(, a select-list item, a name after a qualifier, a table after FROM or
// JOIN, a dotted quilm path, the body of a PASSING clause, or nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace quilm::features {

namespace context {
struct RefArg {
  friend bool operator==(const RefArg&, const RefArg&) = default;
};
struct SourceArg {
  friend bool operator==(const SourceArg&, const SourceArg&) = default;
};
struct SelectList {
  friend bool operator==(const SelectList&, const SelectList&) = default;
};
struct Qualifier {
  std::string qualifier;  // as written
  friend bool operator==(const Qualifier&, const Qualifier&) = default;
};
struct TableName {
  friend bool operator==(const TableName&, const TableName&) = default;
};
struct QuilmNamespace {
  friend bool operator==(const QuilmNamespace&, const QuilmNamespace&) = default;
};
// The body of `PASSING param AS (` in a call of quilm.functions.<function>.
struct Passing {
  std::string function;
  std::string param;
  friend bool operator==(const Passing&, const Passing&) = default;
};
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
}  // namespace context

using CompletionContext =
    std::variant<context::RefArg, context::SourceArg, context::SelectList, context::Qualifier,
                 context::TableName, context::QuilmNamespace, context::Passing, context::Nothing>;

// Classifies the text before `offset` (the whole text when the offset lies beyond it) by six tests
// in order: a PASSING body, a "quilm." word (case-sensitive), the argument of "source(", of
// "ref(", a qualifier and a dot, then SELECT (upper case only) before FROM, or a table after the
// last FROM or JOIN unless a clause word follows it (matched as a substring: "orders" holds ORDER).
CompletionContext completion_context(std::string_view text, std::size_t offset);

}  // namespace quilm::features
