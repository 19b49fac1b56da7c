/*
 * Finds where a name occurs in one parsed file and returns byte spans. Most searches start from
 * nodes_naming, which collects the parents of IDENT tokens with the given spelling and orders them
 * with precedes_in_preorder. Each candidate is then checked as an expression through the parser's
 * column_ref. collect_matching_tokens reduces a node to its own IDENT and DOT tokens, so the
 * name's token can be picked by its position. An optional poll callback is called as nodes are
 * examined.
 */
#include "features/occurrences.hpp"

#include "syntax/cursor.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

namespace quilm::features {
namespace {

using parser::CstNode;
using parser::CstToken;
using parser::SyntaxKind;
using parser::TextSpan;

std::optional<TextSpan> first_ident_named(const CstNode& node, std::string_view name) {
  for (const syntax::Element& element : node.children_with_tokens()) {
    const std::optional<CstToken> token = element.as_token();
    if (token && parser::kind_of(*token) == SyntaxKind::IDENT && token->text() == name)
      return parser::span_of(*token);
  }
  return std::nullopt;
}

// A table reference that names a table (no table function, no subquery) by `name`.
void add_table_name(const parser::TableRef& table, std::string_view name,
                    std::vector<TextSpan>& spans) {
  // A table function or a subquery reads no table by name, so it adds nothing.
  if (table.has_function_call() || table.subquery()) return;
  // The reference's first identifier must be the name itself; a reference starting with any other
  // identifier adds nothing.
  if (parser::first_ident_text(table.syntax()) != name) return;
  if (std::optional<TextSpan> span = first_ident_named(table.syntax(), name))
    spans.push_back(*span);
}

}  // namespace

bool precedes_in_preorder(const CstNode& a, const CstNode& b) {
  // An ancestor is longer than the node it holds, or as long and finished later. Neither node is
  // empty, so no two nodes that merely touch tie.
  const auto key = [](const CstNode& node) {
    const syntax::TextRange range = node.text_range();
    // The complement ~x orders the opposite way to x, so on an equal start the longer node comes
    // first, and on equal ranges the one with the higher index. For example, a node spanning 4 to
    // 10 precedes one spanning 4 to 7.
    return std::tuple(range.start, ~range.end, ~node.index());
  };
  return key(a) < key(b);
}

std::vector<CstNode> nodes_naming(const CstNode& root, std::string_view name,
                                  const std::function<void()>& poll, syntax::Spelling spelling) {
  std::vector<CstNode> nodes = syntax::parents_of_tokens_spelled(
      root, parser::to_raw(SyntaxKind::IDENT), name, poll, spelling);
  // A node holding the name in more than one token may be returned once per token. Sorting puts
  // the copies side by side, so unique can drop them.
  std::sort(nodes.begin(), nodes.end(), precedes_in_preorder);
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

std::vector<CstToken> collect_matching_tokens(const CstNode& node) {
  std::vector<CstToken> tokens;
  for (const syntax::Element& element : node.children_with_tokens()) {
    const std::optional<CstToken> token = element.as_token();
    if (!token) continue;
    const SyntaxKind kind = parser::kind_of(*token);
    // Whitespace, comments, keywords and child nodes are skipped, so `o . total` still reads as
    // IDENT, DOT, IDENT.
    if (kind == SyntaxKind::IDENT || kind == SyntaxKind::DOT) tokens.push_back(*token);
  }
  return tokens;
}

std::vector<TextSpan> find_name_occurrences(const parser::File& root, std::string_view name,
                                            const std::function<void()>& poll) {
  const auto polled = [&poll] {
    if (poll) poll();
  };
  std::vector<TextSpan> spans;
  const std::optional<parser::SelectStmt> statement = root.select_stmt();
  // Only the file's main SELECT is searched. Without one nothing is found, not even qualifiers.
  if (!statement) return spans;
  if (const std::optional<parser::WithClause> with = statement->with_clause()) {
    for (const parser::Cte& cte : with->ctes()) {
      polled();
      if (parser::first_ident_text(cte.syntax()) == name) spans.push_back(*cte.name_range());
    }
  }
  if (const std::optional<parser::FromClause> from = statement->from_clause()) {
    // Table references directly under FROM come first, then each join's table, so spans follow
    // this grouping rather than the file's order.
    for (const parser::TableRef& table : parser::children_as<parser::TableRef>(from->syntax()))
      add_table_name(table, name, spans);
    for (const parser::JoinClause& join : from->joins()) {
      if (const std::optional<parser::TableRef> table = join.table_ref())
        add_table_name(*table, name, spans);
    }
  }
  // A qualifier is an identifier directly under its expression: only the nodes naming it are
  // looked at, each an expression when the cast keeps it as it is (the wrappers around one
  // reference cast to it). Each span counts once.
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  // Seeding the set with the spans already found means each span is reported once, even when two
  // nodes yield it.
  for (const TextSpan& span : spans) seen.emplace(span.start, span.end);
  for (const CstNode& node : nodes_naming(root.syntax(), name, poll)) {
    polled();
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr || !(expr->syntax() == node)) continue;
    const std::optional<parser::ColumnRef> ref = expr->column_ref();
    // An unqualified reference, or one qualified by another name, is skipped. With name `o`, the
    // reference `o.id` matches.
    if (!ref || ref->qualifier != name) continue;
    // The qualifier is the expression's first identifier, so the first IDENT spelled `name` is the
    // qualifier, even in `o.o`.
    const std::optional<TextSpan> span = first_ident_named(expr->syntax(), name);
    if (span && seen.emplace(span->start, span->end).second) spans.push_back(*span);
  }
  return spans;
}

std::vector<TextSpan> find_column_refs(const parser::File& root, std::string_view column,
                                       std::optional<std::string_view> qualifier) {
  std::vector<TextSpan> spans;
  std::set<std::uint32_t> seen;  // the nodes read, so a wrapped reference counts once
  // The column's name is a token directly under its expression.
  for (const CstNode& node : nodes_naming(root.syntax(), column)) {
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr || !(expr->syntax() == node)) continue;
    const std::optional<parser::ColumnRef> ref = expr->column_ref();
    if (!ref || ref->name != column) continue;
    if (qualifier && ref->qualifier != *qualifier) continue;
    if (!seen.insert(expr->syntax().index()).second) continue;
    const std::vector<CstToken> tokens = collect_matching_tokens(expr->syntax());
    const auto is = [&](std::size_t i, SyntaxKind kind) {
      return parser::kind_of(tokens[i]) == kind;
    };
    // `total` gives its only token. `o.total` gives the third token, the column after the
    // qualifier and dot. Any other token shape adds nothing.
    if (tokens.size() == 1 && is(0, SyntaxKind::IDENT)) {
      spans.push_back(parser::span_of(tokens[0]));
    } else if (tokens.size() >= 3 && is(0, SyntaxKind::IDENT) && is(1, SyntaxKind::DOT) &&
               is(2, SyntaxKind::IDENT)) {
      spans.push_back(parser::span_of(tokens[2]));
    }
  }
  return spans;
}

std::optional<TextSpan> find_output_column_def(const parser::File& root, std::string_view column) {
  const std::optional<parser::SelectStmt> statement = root.select_stmt();
  const std::optional<parser::SelectList> list =
      statement ? statement->select_list() : std::nullopt;
  if (!list) return std::nullopt;
  return find_output_column_def(*list, column);
}

std::optional<TextSpan> find_output_column_def(const parser::SelectList& list,
                                               std::string_view column) {
  for (const parser::SelectItem& item : list.items()) {
    // Items are tried in order. One whose output name matches but that has neither an alias nor a
    // column reference is passed over for a later item.
    if (item.output_name() != column) continue;
    if (std::optional<TextSpan> alias = item.alias_range()) return alias;
    const std::optional<parser::Expression> expr = item.first_expr();
    const std::optional<parser::ColumnRef> ref = expr ? expr->column_ref() : std::nullopt;
    if (!ref) continue;
    const std::vector<CstToken> tokens = collect_matching_tokens(expr->syntax());
    // For `o.total` the tokens are o, ., total, so the name is the third token. An unqualified
    // `total` takes the first.
    if (ref->qualifier && tokens.size() > 2) return parser::span_of(tokens[2]);
    if (!tokens.empty()) return parser::span_of(tokens[0]);
  }
  return std::nullopt;
}

}  // namespace quilm::features
