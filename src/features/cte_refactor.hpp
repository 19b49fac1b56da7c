// Two refactorings of a model's query at the cursor, offered as code actions: a derived table of a
// FROM or JOIN clause extracted into a new CTE of the main statement, and a CTE inlined into its
// one reference or, when nothing reads it, removed. Pure functions of one text (a model file or a
// section of a multi-model file; metadata blocks are masked before parsing) and a cursor position,
// over the tree and line index a request already holds.
#pragma once

#include "features/edits.hpp"
#include "parser/ast.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::features {

// A refactoring ready to apply: edits as byte spans of the analysed text, never overlapping.
struct CteAction {
  std::string title;
  std::string name;  // the CTE's
  std::vector<TextEdit> edits;
};

// Where a refactoring looks: the analysed text's tree (metadata blocks masked) and the cursor's byte
// offset.
struct CteSite {
  const parser::File& file;
  std::size_t offset = 0;
};

// "Extract to CTE 'cte_N'" for the derived table whose subquery is the innermost one around the
// cursor; none when that subquery is no derived table of the main statement's query.
std::optional<CteAction> extract_cte_at(const CteSite& site);

// "Inline CTE 'x'" for the CTE of the main statement's WITH clause around the cursor when the main
// FROM clause and its joins read it once and nothing else in the file does, "Remove unused CTE 'x'"
// when nothing reads it at all; none otherwise.
std::optional<CteAction> inline_cte_at(const CteSite& site);

// The names of the CTEs of a WITH clause that have one, in order.
std::vector<std::string> collect_cte_names(const parser::WithClause& with);

// The CTE next to `cte` in its WITH clause: after it (delta +1) or before it (-1).
std::optional<parser::Cte> cte_beside(const parser::Cte& cte, int delta);

// The span that deletes `cte`, one of at least two, with one separator: the comma and white space
// before it when it is the last, else the commas and white space after it.
parser::TextSpan cte_removal_span(const parser::Cte& cte);

}  // namespace quilm::features
