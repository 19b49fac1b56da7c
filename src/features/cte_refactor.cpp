#include "features/cte_refactor.hpp"

#include "base/text.hpp"
#include "features/cursor.hpp"
#include "features/model_resolution.hpp"
#include "parser/syntax_kind.hpp"
#include "syntax/cursor.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace quilm::features {
namespace {

using parser::CstNode;
using parser::SyntaxKind;
using parser::TextSpan;

bool is_kind(const CstNode& node, SyntaxKind kind) { return node.kind() == parser::to_raw(kind); }

bool contains(TextSpan span, std::size_t offset) {
  return span.start <= offset && offset < span.end;
}



std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// From the first token that is neither white space nor a comment to the end of the last such one.
TextSpan trimmed_span(const CstNode& node) {
  std::optional<TextSpan> span;
  for (const auto& event : node.walk()) {
    if (event.kind != syntax::WalkEventKind::Enter || !event.element.is_token()) continue;
    if (parser::is_trivia(parser::from_raw(event.element.kind()))) continue;
    const auto range = event.element.text_range();
    if (!span) span = TextSpan(range.start, range.end);
    span->end = range.end;
  }
  return span ? *span : parser::span_of(node);
}

// A plain table name: no table function, path, subquery or schema qualifier.
std::optional<std::string_view> plain_table_name(const parser::TableRef& ref) {
  if (ref.has_function_call() || ref.subquery() || ref.path_ref() || ref.path_call()) {
    return std::nullopt;
  }
  if (parser::has_token_of_kind(ref.syntax(), SyntaxKind::DOT)) return std::nullopt;
  return parser::first_ident_text(ref.syntax());
}

// Whether a table reference reads the CTE `name`: an unquoted name in any case.
bool names_cte(const parser::TableRef& ref, std::string_view name) {
  const std::optional<std::string_view> table = plain_table_name(ref);
  return table && ascii_equal_ignoring_case(*table, name);
}

// The last CTE of a WITH clause.
std::optional<parser::Cte> last_cte(const parser::WithClause& with) {
  for (std::optional<CstNode> node = with.syntax().last_child(); node; node = node->prev_sibling()) {
    if (std::optional<parser::Cte> cte = parser::Cte::cast(*node)) return cte;
  }
  return std::nullopt;
}

// The CTE of the WITH clause whose subtree holds `node`: the ancestor that is its child.
std::optional<parser::Cte> cte_holding(const parser::WithClause& with, const CstNode& node) {
  for (const CstNode& up : node.ancestors()) {
    const std::optional<CstNode> parent = up.parent();
    if (parent && *parent == with.syntax()) return parser::Cte::cast(up);
  }
  return std::nullopt;
}

bool has_ancestor(const CstNode& node, const CstNode& ancestor) {
  for (const CstNode& up : node.ancestors()) {
    if (up == ancestor) return true;
  }
  return false;
}

}  // namespace

std::optional<parser::Cte> cte_beside(const parser::Cte& cte, int delta) {
  for (std::optional<CstNode> node = cte.syntax(); node;) {
    node = delta < 0 ? node->prev_sibling() : node->next_sibling();
    if (!node) break;
    if (std::optional<parser::Cte> found = parser::Cte::cast(*node)) return found;
  }
  return std::nullopt;
}

std::vector<std::string> collect_cte_names(const parser::WithClause& with) {
  std::vector<std::string> names;
  for (const parser::Cte& cte : with.ctes()) {
    if (auto name = cte.name()) names.emplace_back(*name);
  }
  return names;
}

TextSpan cte_removal_span(const parser::Cte& cte) {
  const TextSpan span = cte.range();
  std::uint32_t start = span.start;
  std::uint32_t end = span.end;
  if (!cte_beside(cte, +1)) {
    // Backwards over the white space before it, up to and including the comma.
    for (std::optional<syntax::Element> it = cte.syntax().prev_sibling_or_token(); it;
         it = it->prev_sibling_or_token()) {
      if (!it->is_token()) break;
      const SyntaxKind kind = parser::from_raw(it->kind());
      if (kind == SyntaxKind::WHITESPACE) {
        start = it->text_range().start;
      } else if (kind == SyntaxKind::COMMA) {
        start = it->text_range().start;
        break;
      } else {
        break;
      }
    }
  } else {
    for (std::optional<syntax::Element> it = cte.syntax().next_sibling_or_token(); it;
         it = it->next_sibling_or_token()) {
      const SyntaxKind kind = parser::from_raw(it->kind());
      if (!it->is_token() || (kind != SyntaxKind::COMMA && kind != SyntaxKind::WHITESPACE)) break;
      end = it->text_range().end;
    }
  }
  return TextSpan(start, end);
}

std::optional<CteAction> extract_cte_at(const CteSite& site) {
  const std::optional<parser::SelectStmt> main = site.file.select_stmt();
  if (!main) return std::nullopt;
  std::optional<CstNode> innermost;
  for (const CstNode& node : cursor_at(site.file, site.offset).nodes) {
    if (is_kind(node, SyntaxKind::SUBQUERY) && contains(parser::span_of(node), site.offset)) {
      innermost = node;
    }
  }
  if (!innermost) return std::nullopt;
  // The body and the replaced reference must be one subquery: the derived table itself, directly
  // under its table reference, in a FROM or JOIN clause of the main statement's query.
  const std::optional<CstNode> parent = innermost->parent();
  if (!parent) return std::nullopt;
  const std::optional<parser::TableRef> table_ref = parser::TableRef::cast(*parent);
  if (!table_ref) return std::nullopt;
  bool in_from = false;
  for (const CstNode& up : table_ref->syntax().ancestors()) {
    in_from =
        in_from || is_kind(up, SyntaxKind::FROM_CLAUSE) || is_kind(up, SyntaxKind::JOIN_CLAUSE);
  }
  if (!in_from || !has_ancestor(table_ref->syntax(), main->syntax())) return std::nullopt;
  // A LATERAL derived table reads the tables before it in its FROM clause, which a CTE cannot see.
  if (parser::has_token_of_kind(table_ref->syntax(), SyntaxKind::LATERAL_KW)) return std::nullopt;

  std::string_view body = innermost->text();
  if (body.size() > 1 && body.front() == '(' && body.back() == ')') {
    body = body.substr(1, body.size() - 2);
  }
  body = trim_ascii(body);

  const std::optional<parser::WithClause> with = main->with_clause();
  const std::vector<std::string> existing =
      with ? collect_cte_names(*with) : std::vector<std::string>{};
  std::string name;
  for (int counter = 1;; ++counter) {
    name = "cte_" + std::to_string(counter);
    if (std::find(existing.begin(), existing.end(), name) == existing.end()) break;
  }
  std::string replacement = name;
  if (auto alias = table_ref->alias(); alias && *alias != name) {
    replacement += " " + std::string(*alias);
  }

  TextEdit definition;
  if (with) {
    const std::optional<parser::Cte> last = last_cte(*with);
    if (!last) return std::nullopt;
    // A derived table in a CTE's body becomes a CTE before that one, which reads it: a CTE reads
    // only those defined before it.
    const std::optional<parser::Cte> reader = cte_holding(*with, table_ref->syntax());
    if (reader) {
      const std::uint32_t at = reader->range().start;
      definition = TextEdit{TextSpan(at, at), name + " AS (" + std::string(body) + "),\n"};
    } else {
      const std::uint32_t at = last->range().end;
      definition = TextEdit{TextSpan(at, at), ",\n" + name + " AS (" + std::string(body) + ")"};
    }
  } else {
    const std::uint32_t at = main->range().start;
    definition = TextEdit{TextSpan(at, at), "WITH " + name + " AS (" + std::string(body) + ")\n"};
  }
  TextEdit replace{trimmed_span(table_ref->syntax()),
                   std::move(replacement)};
  CteAction action{"Extract to CTE '" + name + "'", name, {}};
  action.edits.push_back(std::move(definition));
  action.edits.push_back(std::move(replace));
  return action;
}

std::optional<CteAction> inline_cte_at(const CteSite& site) {
  const std::optional<parser::SelectStmt> main = site.file.select_stmt();
  if (!main) return std::nullopt;
  const std::optional<parser::WithClause> with = main->with_clause();
  if (!with) return std::nullopt;
  // The CTE around the cursor: one of the nodes there, a child of the WITH clause.
  std::optional<parser::Cte> around;
  for (const CstNode& node : cursor_at(site.file, site.offset).nodes) {
    if (node.parent() != with->syntax() || !contains(parser::span_of(node), site.offset)) continue;
    around = parser::Cte::cast(node);
    if (around) break;
  }
  if (!around) return std::nullopt;
  const parser::Cte& cte = *around;
  const std::optional<std::string_view> name = cte.name();
  if (!name) return std::nullopt;
  const std::optional<CstNode> subquery = parser::child_of_kind(cte.syntax(), SyntaxKind::SUBQUERY);
  if (!subquery) return std::nullopt;
  const std::string body(trim_ascii(subquery->text()));

  // Every reading of the name as a table counts, wherever it is: a CTE that another CTE or a
  // subquery reads can be neither removed nor inlined into the main query alone.
  std::vector<parser::TableRef> main_refs;
  if (auto from = main->from_clause()) {
    for (const parser::TableRef& ref : from->table_refs()) {
      if (names_cte(ref, *name)) main_refs.push_back(ref);
    }
  }
  // A table reference reads the name through its first identifier: only the nodes above the
  // tokens that spell it are looked at.
  std::set<std::uint32_t> readers;  // `a AS a` is one reference
  for (const parser::CstToken& token :
       syntax::tokens_spelled(site.file.syntax(), parser::to_raw(SyntaxKind::IDENT), *name, {},
                              syntax::Spelling::AnyAsciiCase)) {
    const CstNode parent = token.parent();
    auto ref = parser::TableRef::cast(parent);
    // A table function's argument reads the CTE's rows as a table does.
    if ((ref && names_cte(*ref, *name)) || cte_read_by_argument(parent) == cte)
      readers.insert(parent.index());
  }
  const std::size_t all_refs = readers.size();
  if (all_refs != main_refs.size() || main_refs.size() > 1) return std::nullopt;
  // Inlined, the body loses the column names declared after the CTE's name, and a recursive CTE
  // reads itself.
  if (!main_refs.empty() && (!cte.column_names().empty() || with->is_recursive())) {
    return std::nullopt;
  }

  CteAction action{"", std::string(*name), {}};
  if (main_refs.size() == 1) {
    const parser::TableRef& ref = main_refs.front();
    // A reference with its own alias keeps it: the query names the table by the alias.
    const std::string alias(ref.alias().value_or(plain_table_name(ref).value_or(*name)));
    action.edits.push_back(
        TextEdit{trimmed_span(ref.syntax()), "(" + body + ") " + alias});
    action.title = "Inline CTE '" + action.name + "'";
  } else {
    action.title = "Remove unused CTE '" + action.name + "'";
  }
  TextSpan removal = with->range();
  if (!cte_beside(cte, -1) && !cte_beside(cte, +1)) {
    if (auto next = with->syntax().next_sibling_or_token();
        next && next->is_token() && parser::from_raw(next->kind()) == SyntaxKind::WHITESPACE) {
      removal.end = next->text_range().end;
    }
  } else {
    removal = cte_removal_span(cte);
  }
  action.edits.push_back(TextEdit{removal, ""});
  return action;
}

}  // namespace quilm::features
