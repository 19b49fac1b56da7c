// The symbol under the editor's cursor, from which go-to-definition, find-references and rename
// start: a dotted path reference, a CTE at its definition, a table reference naming a CTE, or a
// column reference.
#pragma once

#include "parser/ast.hpp"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace quilm::parser {

namespace symbol {
// The segments of a path reference after its first: quilm.models.orders gives models, orders.
struct ModelPath {
  std::vector<std::string> segments;
  friend bool operator==(const ModelPath&, const ModelPath&) = default;
};
// A table reference in the file's top-level FROM clause that names one of the statement's CTEs.
struct TableName {
  std::string name;
  friend bool operator==(const TableName&, const TableName&) = default;
};
// A CTE's name at its definition in the top-level WITH clause.
struct CteName {
  std::string name;
  friend bool operator==(const CteName&, const CteName&) = default;
};
struct Column {
  ColumnRef ref;
  friend bool operator==(const Column&, const Column&) = default;
};
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
}  // namespace symbol

using SymbolAtOffset = std::variant<symbol::ModelPath, symbol::TableName, symbol::CteName,
                                    symbol::Column, symbol::Nothing>;

// Both ends of a name count as on it, so a cursor just after a name finds that name. Searches, in
// order: path references anywhere; CTE names of the top-level WITH; top-level FROM table references
// that name one of those CTEs; the smallest expression around the offset, read as a column
// reference. Walks iteratively, so deep trees cannot exhaust the stack.
SymbolAtOffset find_symbol_at(const File& file, std::size_t offset);

}  // namespace quilm::parser
