// Expressions: the precedence levels, primaries, postfix subscripts, calls and their clauses,
// literals and the dialect's dotted paths. A production that cannot use a lexeme records its
// message and consumes nothing; the caller goes on from there.
#include "parser/grammar.hpp"

#include "base/text.hpp"

namespace quilm::parser {

namespace {

constexpr char kRemovedFn[] = "quilm.fn.* is removed; use quilm.functions.<name> instead";
constexpr char kRemovedRef[] =
    "quilm.ref() and quilm.source() are removed; use quilm.models.<name> or "
    "quilm.sources.<schema>.<table> instead";

// The comparison operators that take a right operand at concatenation level, or an ANY/SOME/ALL
// list. The regex-match family (the TILDE kinds) binds at the same level as = and <.
bool is_comparison_operator(SyntaxKind k) {
  switch (k) {
    case SyntaxKind::EQ:
    case SyntaxKind::NE:
    case SyntaxKind::LT:
    case SyntaxKind::GT:
    case SyntaxKind::LE:
    case SyntaxKind::GE:
    case SyntaxKind::TILDE:
    case SyntaxKind::TILDE_STAR:
    case SyntaxKind::NOT_TILDE:
    case SyntaxKind::NOT_TILDE_STAR:
      return true;
    default:
      return false;
  }
}

// parse_json_access reads these between concatenation and addition. So `a || b -> 'k'` applies the
// arrow to b alone, and `a + b -> 'k'` applies it to the sum.
bool is_json_operator(SyntaxKind k) {
  switch (k) {
    case SyntaxKind::JSON_ARROW:
    case SyntaxKind::JSON_ARROW_TEXT:
    case SyntaxKind::HASH_ARROW:
    case SyntaxKind::HASH_ARROW_TEXT:
    case SyntaxKind::AT_GT:
    case SyntaxKind::LT_AT:
      return true;
    default:
      return false;
  }
}

// The word must hold at least one character, since its first byte is read before any comparison.
bool is_typed_literal_prefix(std::string_view word) {
  // Most identifiers are rejected by their first letter.
  char first = static_cast<char>(word[0] & ~0x20);
  if (static_cast<unsigned char>(word[0]) < 0x80 && first != 'D' && first != 'T' && first != 'I')
    return false;
  return upper_case_equals(word, "DATE") || upper_case_equals(word, "TIME") ||
         upper_case_equals(word, "TIMESTAMP") || upper_case_equals(word, "INTERVAL");
}

}  // namespace

// Lexeme kinds that can open an expression. It is checked where a body may be absent, such as the
// PASSING body and JOIN ... ON, so the absence is reported there instead of inside parse_expr.
bool Parser::at_expression_start() const {
  return at_any({K::NOT_KW, K::CASE_KW, K::CAST_KW, K::EXISTS_KW, K::ROW_KW, K::ARRAY_KW,
                 K::STRUCT_KW, K::EXTRACT_KW, K::LPAREN, K::MINUS, K::LBRACE, K::STRING, K::NUMBER,
                 K::IDENT});
}

// When enter_nesting refuses, the EXPRESSION node is still opened and closed, but stays empty and
// consumes nothing past the trivia.
void Parser::parse_expr() {
  start_node(K::EXPRESSION);
  skip_trivia();
  if (enter_nesting()) {
    parse_or_expr();
    leave_nesting();
  }
  finish_node();
}

// Left-associative chaining. The checkpoint is taken before the first operand, so each operator's
// BINARY_EXPR begins there and wraps everything read so far. For `a - b - c`: a is read, then (a -
// b) is wrapped at cp, then that node is wrapped again as ((a - b) - c).
template <void (Parser::*Operand)()>
void Parser::parse_binary_chain(const KindSet& operators) {
  syntax::Checkpoint cp = checkpoint();
  (this->*Operand)();
  skip_trivia();
  while (at_any(operators)) {
    start_node_at(cp, K::BINARY_EXPR);
    bump();
    skip_trivia();
    (this->*Operand)();
    finish_node();
    skip_trivia();
  }
}

// The precedence ladder, loosest first: OR, AND, comparison, concatenation, JSON access, additive,
// multiplicative, unary.
void Parser::parse_or_expr() { parse_binary_chain<&Parser::parse_and_expr>({K::OR_KW}); }
void Parser::parse_and_expr() { parse_binary_chain<&Parser::parse_comparison>({K::AND_KW}); }

void Parser::parse_comparison() {
  // Every infix form below opens its node at f, so a run such as `a = b = c` nests to the left as
  // ((a = b) = c).
  syntax::Checkpoint f = checkpoint();
  parse_concat();
  for (;;) {
    skip_trivia();
    SyntaxKind k = current();
    // Infix negation: the NOT joins the node of the operator after it (x NOT IN (...), x NOT LIKE
    // y, x NOT BETWEEN a AND b), so whoever reads IN, LIKE or BETWEEN reads the negated form too.
    bool negated = false;
    if (k == K::NOT_KW) {
      SyntaxKind next = lookahead(1).kind;
      bool negatable = next == K::LIKE_KW || next == K::ILIKE_KW || next == K::BETWEEN_KW ||
                       (next == K::IN_KW && in_is_operator());
      if (!negatable) return;  // a NOT that starts no infix form is left to the caller
      negated = true;
      k = next;
    }
    // Called only after the node is opened, so a consumed NOT becomes the first child of the LIKE,
    // BETWEEN or IN node.
    auto bump_negation = [&] {
      if (!negated) return;
      bump();
      skip_trivia();
    };
    // The right operand is read at concatenation level, so `a = b || c` compares a with b || c.
    // ANY, SOME or ALL directly before '(' instead makes an ANY_EXPR holding a SUBQUERY or a plain
    // expression.
    if (is_comparison_operator(k)) {
      start_node_at(f, K::BINARY_EXPR);
      bump();
      skip_trivia();
      if (at_any({K::ANY_KW, K::SOME_KW, K::ALL_KW}) && lookahead(1).kind == K::LPAREN) {
        start_node(K::ANY_EXPR);
        bump();
        skip_trivia();
        expect(K::LPAREN);
        skip_trivia();
        if (at(K::SELECT_KW)) {
          start_node(K::SUBQUERY);
          parse_select_stmt();
          finish_node();
        } else {
          parse_expr();
        }
        skip_trivia();
        expect(K::RPAREN);
        finish_node();
      } else {
        parse_concat();
      }
      finish_node();
    } else if (k == K::LIKE_KW || k == K::ILIKE_KW) {
      start_node_at(f, K::BINARY_EXPR);
      bump_negation();
      bump();
      skip_trivia();
      parse_concat();
      finish_node();
    } else if (k == K::IS_KW) {
      start_node_at(f, K::BINARY_EXPR);
      bump();
      skip_trivia();
      if (at(K::NOT_KW)) {
        bump();
        skip_trivia();
      }
      // IS [NOT] NULL, and the boolean tests IS [NOT] TRUE / FALSE (TRUE and FALSE are words,
      // not keywords: without this they would be read as the alias of the item).
      if (at(K::NULL_KW) || at_word("true") || at_word("false")) bump();
      finish_node();
    } else if (k == K::BETWEEN_KW) {
      start_node_at(f, K::BETWEEN_EXPR);
      bump_negation();
      expect(K::BETWEEN_KW);
      skip_trivia();
      parse_additive();
      skip_trivia();
      if (!expect(K::AND_KW)) error("Expected AND in BETWEEN expression");
      skip_trivia();
      parse_additive();
      finish_node();
    } else if (k == K::IN_KW && in_is_operator()) {
      start_node_at(f, K::IN_EXPR);
      bump_negation();
      expect(K::IN_KW);
      skip_trivia();
      if (!expect(K::LPAREN)) {
        error("Expected '(' after IN");
      } else {
        skip_trivia();
        if (at(K::SELECT_KW)) {
          start_node(K::SUBQUERY);
          parse_select_stmt();
          finish_node();
          // This branch closes the parenthesis itself, while parse_delimited_exprs consumes the
          // close on its own.
          expect(K::RPAREN);
        } else {
          parse_delimited_exprs(K::RPAREN);
        }
      }
      finish_node();
    } else {
      return;
    }
  }
}

// Runs after the opening bracket is consumed, and consumes the close. An empty list `()` and a
// trailing comma as in `(1, 2,)` are both accepted. A missing separator ends the list through
// expect(close).
void Parser::parse_delimited_exprs(SyntaxKind close) {
  for (;;) {
    skip_trivia();
    if (at(close)) {
      bump();
      return;
    }
    parse_expr();
    skip_trivia();
    if (!at(K::COMMA)) {
      expect(close);
      return;
    }
    bump();
  }
}

void Parser::parse_concat() { parse_binary_chain<&Parser::parse_json_access>({K::CONCAT}); }

// Here `a -> 'k' ->> 'm'` becomes three siblings: a, a node holding -> 'k', and a node holding ->>
// 'm'. Each right operand is read at additive level.
void Parser::parse_json_access() {
  parse_additive();
  skip_trivia();
  while (is_json_operator(current())) {
    // The left operand stays the preceding sibling of the operator's node.
    start_node(K::BINARY_EXPR);
    bump();
    skip_trivia();
    parse_additive();
    skip_trivia();
    finish_node();
  }
}

void Parser::parse_additive() {
  parse_binary_chain<&Parser::parse_multiplicative>({K::PLUS, K::MINUS});
}

// STAR is the multiplication operator; MULTIPLY never occurs in a tree.
void Parser::parse_multiplicative() {
  parse_binary_chain<&Parser::parse_unary>({K::STAR, K::DIVIDE, K::PERCENT});
}

// Prefix NOT and minus recurse into parse_unary, so they are right-nested: `- - x` is a
// BINARY_EXPR whose operand is another BINARY_EXPR around x.
void Parser::parse_unary() {
  skip_trivia();
  if (at_any({K::NOT_KW, K::MINUS})) {
    // Prefix operators count against the nesting limit, so a long run of them cannot exhaust
    // the stack.
    if (!enter_nesting()) return;
    start_node(K::BINARY_EXPR);
    bump();
    skip_trivia();
    parse_unary();
    finish_node();
    leave_nesting();
    return;
  }
  syntax::Checkpoint operand = checkpoint();
  parse_primary();
  // Counts the children left pending since the checkpoint. `(x)` leaves '(' EXPRESSION ')' and so
  // is not a single node; a literal's one EXPRESSION is.
  bool single_node = checkpoint().pending == operand.pending + 1;
  if (parse_postfix()) single_node = false;
  // Nothing pending means parse_primary reported an error without consuming anything.
  if (checkpoint().pending == operand.pending) return;  // no operand: the caller reports
  // Postfix casts: the operand built so far becomes the first child of a CAST_EXPR, wrapped in
  // one EXPRESSION when it is more than one node (parentheses, subscripts, a window clause).
  while (at(K::DOUBLE_COLON)) {
    if (!single_node) {
      start_node_at(operand, K::EXPRESSION);
      finish_node();
    }
    // Each cast starts at the same checkpoint, so `x::int::text` nests as CAST_EXPR(CAST_EXPR(x ::
    // int) :: text).
    start_node_at(operand, K::CAST_EXPR);
    bump();
    skip_trivia();
    parse_type_spec();
    finish_node();
    // A finished CAST_EXPR is one node unless subscripts follow it.
    single_node = !parse_postfix();
  }
}

// STAR stands alone here so that count(*) parses. The keyword cases break to the error below
// unless their '(' follows, e.g. a bare LEFT is reported while LEFT(s, 2) is a call.
void Parser::parse_primary() {
  switch (current()) {
    case K::NULL_KW:
    case K::STAR:
    case K::STRING:
    case K::NUMBER:
      start_node(K::EXPRESSION);
      bump();
      finish_node();
      return;
    case K::IDENT:
      parse_ident_primary();
      return;
    case K::CASE_KW:
      // Nested CASE expressions count against the nesting limit like parenthesised ones.
      if (!enter_nesting()) return;
      parse_case();
      leave_nesting();
      return;
    case K::CAST_KW:
      parse_cast();
      return;
    case K::EXISTS_KW:
      parse_exists();
      return;
    case K::EXTRACT_KW:
      parse_extract();
      return;
    case K::ROW_KW:
      if (lookahead(1).kind != K::LPAREN) break;
      start_node(K::ROW_CONSTRUCTOR);
      bump();
      if (expect(K::LPAREN)) parse_delimited_exprs(K::RPAREN);
      finish_node();
      return;
    case K::ARRAY_KW:
      // ARRAY[...] is a literal. ARRAY(...) is read as a call whose first child is the keyword.
      if (lookahead(1).kind == K::LBRACKET) {
        start_node(K::ARRAY_LITERAL);
        bump();
        if (expect(K::LBRACKET)) parse_delimited_exprs(K::RBRACKET);
        finish_node();
        return;
      }
      if (lookahead(1).kind != K::LPAREN) break;
      parse_keyword_call();
      return;
    case K::STRUCT_KW:
      if (lookahead(1).kind != K::LPAREN) break;
      parse_struct_literal();
      return;
    case K::LEFT_KW:
    case K::RIGHT_KW:
    case K::FILTER_KW:
    case K::VALUES_KW:
    case K::QUALIFY_KW:
    case K::PIVOT_KW:
    case K::UNPIVOT_KW:
      if (lookahead(1).kind != K::LPAREN) break;
      parse_keyword_call();
      return;
    case K::LPAREN: {
      SyntaxKind next = lookahead(1).kind;
      // An empty `()` becomes an EXPRESSION of two lexemes. The second bump takes the ')' that
      // lookahead has just confirmed.
      if (next == K::RPAREN) {
        start_node(K::EXPRESSION);
        bump();
        skip_trivia();
        bump();
        finish_node();
      } else if (next == K::SELECT_KW) {
        start_node(K::SUBQUERY);
        bump();
        skip_trivia();
        parse_select_stmt();
        skip_trivia();
        expect(K::RPAREN);
        finish_node();
      } else {
        // Plain parentheses make no node: they become children of the enclosing one.
        bump();
        parse_expr();
        skip_trivia();
        expect(K::RPAREN);
      }
      return;
    }
    case K::LBRACE:
      parse_brace_struct();
      return;
    default:
      break;
  }
  error_expected(std::nullopt);
}

// A typed-literal prefix directly followed by a string, as in INTERVAL '1 day', becomes one
// EXPRESSION of two lexemes.
void Parser::parse_ident_primary() {
  if (is_typed_literal_prefix(current_text()) && lookahead(1).kind == K::STRING) {
    start_node(K::EXPRESSION);
    bump();
    skip_trivia();
    bump();
    finish_node();
    return;
  }
  // The order matters. at_quilm_path excludes fn, as_struct, ref, source, define, extern and
  // metric. So `quilm.ref` without '(' at lookahead(3), and the other excluded members, fall
  // through to the generic dotted name below.
  if (at_word("quilm")) {
    if (at_quilm_member({"as_struct"})) {
      parse_as_struct_call();
      return;
    }
    if (at_quilm_member({"fn"})) {
      parse_removed_fn();
      return;
    }
    if (at_quilm_member({"ref", "source"}) && lookahead(3).kind == K::LPAREN) {
      parse_removed_ref();
      return;
    }
    if (at_quilm_path()) {
      parse_quilm_path();
      return;
    }
  }
  // The checkpoint is taken before the name, so `s.t.f(1)` becomes a FUNCTION_CALL whose first
  // children are s . t . f, and `s.t` becomes an EXPRESSION around its lexemes.
  syntax::Checkpoint cp = checkpoint();
  bump();
  skip_trivia();
  bump_name_segments();
  if (at(K::LPAREN)) {
    parse_function_call(cp);
    return;
  }
  start_node_at(cp, K::EXPRESSION);
  finish_node();
}

// Stops at the first lexeme after a name that is not a dot. A dot followed by neither a name nor a
// star is reported by expect, and the loop ends.
void Parser::bump_name_segments() {
  while (at(K::DOT)) {
    bump();
    skip_trivia();
    if (at(K::STAR)) {
      // t.* where only a name may stand (s.t.*, f(t.*), FROM s.*): reported once, and the star is
      // kept in the name so it is not read again as a multiplication.
      expect(K::IDENT);
      bump();
      skip_trivia();
      return;
    }
    if (!expect(K::IDENT)) return;
    skip_trivia();
  }
}

// Handles `a[1]` as ARRAY_SUBSCRIPT and `a[1:3]`, `a[:3]`, `a[2:]` as ARRAY_SLICE. Each node opens
// at its '[', leaving the indexed operand as the preceding sibling. Returns whether any bracket
// was read, so parse_unary knows the operand grew.
bool Parser::parse_postfix() {
  skip_trivia();
  bool any = false;
  while (at(K::LBRACKET)) {
    any = true;
    syntax::Checkpoint cp = checkpoint();
    bump();
    skip_trivia();
    bool slice = at(K::COLON);
    if (!slice) {
      parse_expr();
      skip_trivia();
      slice = at(K::COLON);
    }
    if (slice) {
      start_node_at(cp, K::ARRAY_SLICE);
      bump();
      skip_trivia();
      if (!at(K::RBRACKET)) {
        parse_expr();
        skip_trivia();
      }
    } else {
      start_node_at(cp, K::ARRAY_SUBSCRIPT);
    }
    expect(K::RBRACKET);
    finish_node();
    skip_trivia();
  }
  return any;
}

// cp lies before the function name, so the name lexemes become the call's first children. The
// clauses are tried in a fixed order: arguments, WITHIN GROUP, FILTER, then OVER, as in
// `percentile_cont(0.5) WITHIN GROUP (ORDER BY x)`.
void Parser::parse_function_call(syntax::Checkpoint cp) {
  start_node_at(cp, K::FUNCTION_CALL);
  parse_arg_list();
  parse_within_group();
  parse_filter_clause();
  finish_node();
  skip_trivia();
  // The window clause is the call's next sibling, not its child.
  if (at(K::OVER_KW)) parse_window_spec();
}

// Only an argument list follows a keyword call; no WITHIN GROUP, FILTER or OVER is tried.
void Parser::parse_keyword_call() {
  syntax::Checkpoint cp = checkpoint();
  bump();
  skip_trivia();
  start_node_at(cp, K::FUNCTION_CALL);
  parse_arg_list();
  finish_node();
}

// DISTINCT or ALL may open any argument, not just the first. A name, or a keyword, followed by
// ARROW starts a NAMED_PARAM. No trailing comma is skipped, so `f(1,)` runs parse_expr on the ')'.
void Parser::parse_arg_list() {
  start_node(K::ARG_LIST);
  expect(K::LPAREN);
  skip_trivia();
  if (at(K::RPAREN)) {
    bump();
    finish_node();
    return;
  }
  for (;;) {
    skip_trivia();
    if (at_any({K::DISTINCT_KW, K::ALL_KW})) {
      bump();
      skip_trivia();
    }
    // Keywords are allowed as parameter names, so a name that lexes as a keyword still forms a
    // NAMED_PARAM.
    if ((at(K::IDENT) || is_keyword(current())) && lookahead(1).kind == K::ARROW) {
      start_node(K::NAMED_PARAM);
      bump();
      skip_trivia();
      bump();
      skip_trivia();
      parse_expr();
      finish_node();
    } else if (at_lambda()) {
      parse_lambda();
    } else {
      parse_expr();
    }
    skip_trivia();
    if (!at(K::COMMA)) break;
    bump();
    skip_trivia();
  }
  expect(K::RPAREN);
  finish_node();
}

// Recognises `x -> body` or `(a, b) -> body` without consuming anything. The scan reads lexemes
// from index_ and steps over trivia. `(a)` not followed by the arrow, and `()`, both return false,
// so parenthesised names still parse as expressions.
bool Parser::at_lambda() const {
  if (at(K::IDENT)) return lookahead(1).kind == K::JSON_ARROW;
  if (!at(K::LPAREN)) return false;
  // ( IDENT (, IDENT)* ) ->, scanned in one pass however long the list.
  std::size_t i = index_;
  auto next = [&] {
    do {
      ++i;
    } while (i < lexeme_count_ && is_trivia(lexeme_kind(i)));
    return i < lexeme_count_ ? lexeme_kind(i) : K::EOF_;
  };
  for (;;) {
    if (next() != K::IDENT) return false;
    SyntaxKind k = next();
    if (k == K::RPAREN) return next() == K::JSON_ARROW;
    if (k != K::COMMA) return false;
  }
}

// Must follow a true at_lambda. The names, commas and arrow are bumped unchecked because that scan
// has already confirmed their kinds.
void Parser::parse_lambda() {
  start_node(K::LAMBDA_EXPR);
  start_node(K::LAMBDA_PARAM_LIST);
  if (at(K::LPAREN)) {
    bump();
    skip_trivia();
    bump();  // first name
    skip_trivia();
    while (at(K::COMMA)) {
      bump();
      skip_trivia();
      bump();
      skip_trivia();
    }
    expect(K::RPAREN);
  } else {
    bump();
  }
  finish_node();
  skip_trivia();
  bump();  // ->
  skip_trivia();
  parse_expr();
  finish_node();
}

// WITHIN is matched as a word, not a keyword kind. The ORDER BY inside the parentheses is
// optional.
void Parser::parse_within_group() {
  skip_trivia();
  if (!at_word("WITHIN")) return;
  start_node(K::WITHIN_GROUP_CLAUSE);
  bump();
  skip_trivia();
  expect(K::GROUP_KW);
  skip_trivia();
  if (expect(K::LPAREN)) {
    skip_trivia();
    if (at(K::ORDER_KW)) parse_order_by();
    skip_trivia();
    expect(K::RPAREN);
  }
  finish_node();
}

void Parser::parse_filter_clause() {
  skip_trivia();
  if (!at(K::FILTER_KW)) return;
  start_node(K::FILTER_CLAUSE);
  bump();
  skip_trivia();
  if (expect(K::LPAREN)) {
    skip_trivia();
    if (expect(K::WHERE_KW)) {
      skip_trivia();
      parse_expr();
      skip_trivia();
    }
    expect(K::RPAREN);
  }
  finish_node();
}

// In the operand form `CASE x WHEN 1 THEN ...`, x is read at additive level. Conditions and
// results use parse_or_expr directly, so they get no EXPRESSION wrapper and no nesting count,
// while ELSE goes through parse_expr.
void Parser::parse_case() {
  start_node(K::CASE_EXPR);
  expect(K::CASE_KW);
  skip_trivia();
  if (!at(K::WHEN_KW)) {
    parse_additive();
    skip_trivia();
  }
  while (at(K::WHEN_KW)) {
    start_node(K::WHEN_CLAUSE);
    expect(K::WHEN_KW);
    skip_trivia();
    parse_or_expr();
    skip_trivia();
    if (!expect(K::THEN_KW)) error("Expected THEN in WHEN clause");
    skip_trivia();
    parse_or_expr();
    finish_node();
    skip_trivia();
  }
  if (at(K::ELSE_KW)) {
    bump();
    skip_trivia();
    parse_expr();
    skip_trivia();
  }
  if (!expect(K::END_KW)) error("Expected END to close CASE expression");
  finish_node();
}

// `CAST(x AS int)`. Without '(' the node keeps only the CAST keyword and nothing more is consumed.
void Parser::parse_cast() {
  start_node(K::CAST_EXPR);
  expect(K::CAST_KW);
  skip_trivia();
  if (!expect(K::LPAREN)) {
    error("Expected '(' after CAST");
    finish_node();
    return;
  }
  skip_trivia();
  parse_expr();
  skip_trivia();
  if (!expect(K::AS_KW)) error("Expected AS in CAST expression");
  skip_trivia();
  parse_type_spec();
  expect(K::RPAREN);
  finish_node();
}

// Covers forms such as `numeric(10, 2)`, `varchar()`, `DOUBLE PRECISION` and `TIMESTAMP(3) WITH
// TIME ZONE`.
void Parser::parse_type_spec() {
  start_node(K::TYPE_SPEC);
  if (!at(K::IDENT)) {
    error("Expected type name");
    finish_node();
    return;
  }
  // The type names of two words: DOUBLE PRECISION and CHARACTER VARYING.
  bool two_words = (at_word("DOUBLE") && lookahead_word(1, "PRECISION")) ||
                   (at_word("CHARACTER") && lookahead_word(1, "VARYING"));
  bool takes_zone = at_word("TIMESTAMP") || at_word("TIME");
  bump();
  skip_trivia();
  if (two_words) {
    bump();
    skip_trivia();
  }
  if (at(K::LPAREN)) {
    bump();
    skip_trivia();
    if (at(K::RPAREN)) {
      expect(K::RPAREN);
    } else {
      parse_word_list({K::NUMBER, K::IDENT}, "Expected type parameter");
    }
  }
  if (takes_zone) parse_time_zone_suffix();
  finish_node();
}

void Parser::parse_time_zone_suffix() {
  // WITH TIME ZONE, WITH TIMEZONE, WITHOUT TIME ZONE: taken only whole, so a WITHOUT that is an
  // alias stays one.
  int words = 0;
  if (lookahead(0).kind == K::WITH_KW) {
    if (lookahead_word(1, "TIMEZONE")) {
      words = 2;
    } else if (lookahead_word(1, "TIME") && lookahead_word(2, "ZONE")) {
      words = 3;
    }
  } else if (lookahead_word(0, "WITHOUT") && lookahead_word(1, "TIME") &&
             lookahead_word(2, "ZONE")) {
    words = 3;
  }
  // words is 0, 2 or 3. Trivia is skipped before each word, so the suffix keeps its spacing inside
  // TYPE_SPEC.
  for (int i = 0; i < words; ++i) {
    skip_trivia();
    bump();
  }
}

void Parser::parse_exists() {
  start_node(K::EXISTS_EXPR);
  expect(K::EXISTS_KW);
  skip_trivia();
  if (!expect(K::LPAREN)) {
    error("Expected '(' after EXISTS");
    finish_node();
    return;
  }
  skip_trivia();
  // The body has to start with SELECT; anything else is reported, and then the ')' is expected.
  if (at(K::SELECT_KW)) {
    start_node(K::SUBQUERY);
    parse_select_stmt();
    finish_node();
  } else {
    error("Expected SELECT after EXISTS (");
  }
  expect(K::RPAREN);
  finish_node();
}

void Parser::parse_extract() {
  start_node(K::EXTRACT_EXPR);
  expect(K::EXTRACT_KW);
  skip_trivia();
  if (!expect(K::LPAREN)) {
    error("Expected '(' after EXTRACT");
    finish_node();
    return;
  }
  skip_trivia();
  // Keywords are accepted as the field, so a field name that lexes as a keyword still parses.
  if (at(K::IDENT) || is_keyword(current())) {
    bump();
  } else {
    error("Expected date/time field (EPOCH, YEAR, MONTH, etc.) in EXTRACT");
  }
  skip_trivia();
  if (!expect(K::FROM_KW)) error("Expected FROM in EXTRACT expression");
  skip_trivia();
  parse_expr();
  skip_trivia();
  expect(K::RPAREN);
  finish_node();
}

// Covers `STRUCT(1 AS a, x)`. The alias is optional per item, and an AS with no name after it is
// tolerated. `STRUCT()` and a trailing comma close normally.
void Parser::parse_struct_literal() {
  start_node(K::STRUCT_LITERAL);
  expect(K::STRUCT_KW);
  skip_trivia();
  if (expect(K::LPAREN)) {
    for (;;) {
      skip_trivia();
      if (at(K::RPAREN)) {
        bump();
        break;
      }
      parse_expr();
      skip_trivia();
      if (at(K::AS_KW)) {
        bump();
        skip_trivia();
        if (at(K::IDENT)) bump();
        skip_trivia();
      }
      if (!at(K::COMMA)) {
        expect(K::RPAREN);
        break;
      }
      bump();
    }
  }
  finish_node();
}

// Covers `{..base, x AS y}`. A spread is two DOT lexemes and a name. A field without its AS alias
// is reported but kept. The loop also stops at end of input, and close_brace then reports the
// missing '}'.
void Parser::parse_brace_struct() {
  start_node(K::BRACE_STRUCT_LITERAL);
  bump();  // {
  for (;;) {
    skip_trivia();
    if (at(K::RBRACE) || at(K::EOF_)) break;
    if (at(K::DOT) && lookahead(1).kind == K::DOT) {
      start_node(K::SPREAD_ITEM);
      bump();
      skip_trivia();
      bump();
      skip_trivia();
      take({K::IDENT}, "Expected identifier after `..` in struct spread");
      finish_node();
      skip_trivia();
      if (at(K::COMMA)) bump();  // optional after a spread
      continue;
    }
    start_node(K::STRUCT_FIELD_ITEM);
    parse_expr();
    skip_trivia();
    if (at(K::AS_KW)) {
      bump();
      skip_trivia();
      take({K::IDENT}, "Expected alias after AS in struct field");
    } else {
      error("Expected AS alias in struct field item");
    }
    finish_node();
    if (!next_braced_item()) break;
  }
  close_brace("Expected `}` to close brace struct literal");
  finish_node();
}

// Covers `quilm.as_struct(t EXCEPT a, b)`. Each failed take ends the node early, leaving the rest
// to the caller.
void Parser::parse_as_struct_call() {
  start_node(K::QUILM_AS_STRUCT_CALL);
  for (int i = 0; i < 3; ++i) {  // quilm . as_struct, each with its trivia
    bump();
    skip_trivia();
  }
  if (!take({K::LPAREN}, "Expected '(' after 'quilm.as_struct'")) {
    finish_node();
    return;
  }
  skip_trivia();
  if (!take({K::IDENT}, "Expected alias identifier in 'quilm.as_struct(...)'")) {
    finish_node();
    return;
  }
  skip_trivia();
  if (at(K::EXCEPT_KW)) {
    start_node(K::EXCEPT_COL_LIST);
    bump();
    skip_trivia();
    while (at(K::IDENT)) {
      bump();
      skip_trivia();
      if (!at(K::COMMA)) break;
      bump();
      skip_trivia();
    }
    finish_node();
  }
  skip_trivia();
  take({K::RPAREN}, "Expected ')' to close 'quilm.as_struct(...)'");
  finish_node();
}

// After reporting, the lexemes are still built into a FUNCTION_CALL, e.g. `quilm.fn.lower(x)`.
// This way the caller does not see the dots and arguments as stray lexemes.
void Parser::parse_removed_fn() {
  error(kRemovedFn);
  syntax::Checkpoint cp = checkpoint();
  bump();  // quilm
  while (lookahead(0).kind == K::DOT && lookahead(1).kind == K::IDENT) {
    skip_trivia();
    bump();
    skip_trivia();
    bump();
  }
  start_node_at(cp, K::FUNCTION_CALL);
  if (lookahead(0).kind == K::LPAREN) {
    skip_trivia();
    parse_arg_list();
  }
  finish_node();
}

// The caller has checked that '(' follows `quilm . ref|source`, so the argument list is read
// without a test.
void Parser::parse_removed_ref() {
  error(kRemovedRef);
  syntax::Checkpoint cp = checkpoint();
  for (int i = 0; i < 3; ++i) {  // quilm . ref|source
    skip_trivia();
    bump();
  }
  start_node_at(cp, K::FUNCTION_CALL);
  skip_trivia();
  parse_arg_list();
  finish_node();
}

bool Parser::at_quilm_path() const {
  return at_word("quilm") && lookahead(1).kind == K::DOT && lookahead(2).kind == K::IDENT &&
         !at_quilm_member({"fn", "define", "extern", "as_struct", "ref", "source", "metric"});
}

// Both nodes start at cp, so `quilm.models.orders` becomes QUILM_PATH_REF around QUILM_PATH. With
// '(' the outer node is QUILM_PATH_CALL, holding the path, the ARG_LIST and any number of PASSING
// clauses.
void Parser::parse_quilm_path() {
  syntax::Checkpoint cp = checkpoint();
  for (int i = 0; i < 3; ++i) {  // quilm . member
    skip_trivia();
    bump();
  }
  while (lookahead(0).kind == K::DOT && lookahead(1).kind == K::IDENT) {
    skip_trivia();
    bump();
    skip_trivia();
    bump();
  }
  start_node_at(cp, K::QUILM_PATH);
  finish_node();
  if (lookahead(0).kind == K::LPAREN) {
    start_node_at(cp, K::QUILM_PATH_CALL);
    parse_arg_list();
    for (;;) {
      skip_trivia();
      if (!at_word("PASSING")) break;
      parse_passing_clause();
    }
    finish_node();
  } else {
    start_node_at(cp, K::QUILM_PATH_REF);
    finish_node();
  }
}

// Covers `PASSING name AS (expr)`. A missing AS or '(' ends the clause there.
void Parser::parse_passing_clause() {
  start_node(K::PASSING_CLAUSE);
  skip_trivia();
  bump();  // PASSING
  skip_trivia();
  start_node(K::PASSING_NAME);
  take({K::IDENT}, "Expected identifier after PASSING");
  finish_node();
  skip_trivia();
  if (!take({K::AS_KW}, "Expected AS after PASSING <name>")) {
    finish_node();
    return;
  }
  skip_trivia();
  if (!take({K::LPAREN}, "Expected '(' after PASSING <name> AS")) {
    finish_node();
    return;
  }
  start_node(K::PASSING_BODY);
  skip_trivia();
  if (at_expression_start()) {
    parse_expr();
  } else {
    error("Expected expression in PASSING body");
  }
  finish_node();
  skip_trivia();
  take({K::RPAREN}, "Expected ')' to close PASSING body");
  finish_node();
}

}  // namespace quilm::parser
