// Function definitions (quilm.define), extern declarations (quilm.extern), parameter lists and the
// type grammar of signatures.
#include "parser/grammar.hpp"

#include <algorithm>
#include <climits>

namespace quilm::parser {

namespace {

// Depth counters of the type scans subtract with saturation, so stray closers cannot overflow.
void adjust(std::int32_t& depth, int delta) {
  // At either bound the step is dropped, so the counter holds its extreme value instead of
  // overflowing.
  if (delta < 0 && depth == INT32_MIN) return;
  if (delta > 0 && depth == INT32_MAX) return;
  depth += delta;
}

}  // namespace

// Expects the current position at quilm . define or quilm . extern; each bump takes one of the
// three lexemes, with the trivia before it inside the open node.
void Parser::bump_quilm_keyword() {
  // quilm . define|extern, each after its leading trivia.
  for (int i = 0; i < 3; ++i) {
    skip_trivia();
    bump();
  }
}

void Parser::parse_define() {
  start_node(K::QUILM_DEFINE);
  // Cleared before the signature so that check_row_variables judges only this definition's row
  // variables.
  row_variables_.clear();
  bump_quilm_keyword();

  skip_trivia();
  if (at(K::IDENT)) {
    start_node(K::DEFINE_NAME);
    bump();
    finish_node();
  } else {
    error("Expected function name after quilm.define");
    // Recovery stops at AS or '(' so that the parameter list and body can still be parsed after a
    // bad name.
    skip_in_error_nodes({K::AS_KW, K::LPAREN}, false);
  }

  parse_params_or_recover({K::AS_KW});
  check_row_variables();

  skip_trivia();
  // The return type is optional here, unlike in quilm.extern.
  if (at(K::JSON_ARROW)) parse_return_arrow();

  skip_trivia();
  bool has_body = true;
  if (at(K::AS_KW)) {
    bump();
  } else {
    error("Expected 'AS' in quilm.define");
    // Recovery may also stop at the next quilm.define or quilm.extern; the body is parsed only
    // when it stopped at '('.
    skip_in_error_nodes({K::LPAREN}, true);
    has_body = at(K::LPAREN);
  }

  if (has_body) {
    skip_trivia();
    start_node(K::DEFINE_BODY);
    if (!at(K::LPAREN)) {
      error("Expected '(' to start quilm.define body");
    } else {
      bump();
      skip_trivia();
      // A body opening with SELECT or WITH is a query; anything else is read as one expression.
      if (at_any({K::SELECT_KW, K::WITH_KW})) {
        parse_select_stmt();
      } else {
        parse_expr();
      }
      skip_trivia();
      if (at(K::RPAREN)) {
        bump();
      } else {
        error("Expected ')' to close quilm.define body");
        // With no stops, everything up to the next statement or EOF goes into error nodes inside
        // the body.
        skip_in_error_nodes({}, true);
      }
    }
    finish_node();
    // Trivia after the body stays inside the statement node.
    skip_trivia();
  }
  finish_node();
}

void Parser::check_row_variables() {
  std::vector<std::string_view> distinct;
  // Names pushed by parse_struct_type, deduplicated in first-seen order: `..r` twice is one
  // variable and passes, while `..r` then `..s` reports "(found: r, s)".
  for (std::string_view name : row_variables_) {
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
      distinct.push_back(name);
  }
  // Cleared here as well, so names do not carry into the next signature.
  row_variables_.clear();
  if (distinct.size() <= 1) return;
  std::string names;
  for (std::string_view name : distinct) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  error_kept("v1 constraint: at most one named row variable per signature (found: " + names + ")");
}

void Parser::parse_return_arrow() {
  start_node(K::RETURN_ARROW);
  bump();
  skip_trivia();
  parse_signature_type();
  finish_node();
}

void Parser::parse_extern() {
  start_node(K::QUILM_EXTERN);
  bump_quilm_keyword();

  skip_trivia();
  if (at(K::IDENT)) {
    start_node(K::DEFINE_NAME);
    bump();
    // An extern name may be qualified once, as `schema.fn`; lookahead skips trivia, so the dot and
    // the second name are bumped after their trivia, all inside DEFINE_NAME.
    if (lookahead(0).kind == K::DOT && lookahead(1).kind == K::IDENT) {
      skip_trivia();
      bump();
      skip_trivia();
      bump();
    }
    finish_node();
  } else {
    error("Expected function name after quilm.extern");
    skip_in_error_nodes({K::LPAREN, K::JSON_ARROW}, false);
  }

  // Recovery stops at '->', which an extern must have.
  parse_params_or_recover({K::JSON_ARROW});

  skip_trivia();
  if (at(K::JSON_ARROW)) {
    parse_return_arrow();
  } else {
    error("Expected '->' return type in quilm.extern");
  }
  finish_node();
}

void Parser::parse_params_or_recover(const KindSet& stops) {
  skip_trivia();
  if (at(K::LPAREN)) {
    parse_param_list();
  } else {
    error("Expected '(' after function name");
    skip_in_error_nodes(stops, false);
  }
}

void Parser::parse_param_list() {
  start_node(K::PARAM_LIST);
  expect(K::LPAREN);
  skip_trivia();
  while (index_ < lexeme_count_) {
    // After a comma, `(a, )` ends here, so a trailing comma is accepted.
    if (at(K::RPAREN)) break;
    // AS or a statement start means ')' is missing; stopping keeps the body or the next statement
    // out of the list.
    if (at(K::AS_KW) || at_statement_start()) {
      error("Expected ')' to close parameter list");
      break;
    }
    if (!at(K::IDENT)) {
      error("Expected parameter name");
      error_node();
      skip_trivia();
      continue;
    }
    start_node(K::PARAM);
    bump();
    skip_trivia();
    if (at(K::COLON)) {
      bump();
      skip_trivia();
      parse_signature_type();
    }
    skip_trivia();
    // A default value after '=' is parsed as a full expression.
    if (at(K::EQ)) {
      start_node(K::DEFAULT_VALUE);
      bump();
      skip_trivia();
      parse_expr();
      finish_node();
    }
    finish_node();
    skip_trivia();
    // Without a comma the list ends and ')' is expected.
    if (!at(K::COMMA)) break;
    bump();
    skip_trivia();
  }
  skip_trivia();
  expect(K::RPAREN);
  finish_node();
}

void Parser::parse_signature_type() {
  start_node(K::TYPE_REF);
  skip_trivia();
  // Sorts are matched by exact text, case included, so `expr` is an unknown sort.
  std::string_view sort = at(K::IDENT) ? current_text() : std::string_view();
  if (!at(K::IDENT)) {
    // A type that does not start with a name records no error here; its tokens are skipped.
    skip_type_tokens();
  } else if (sort == "Expr" || sort == "AggExpr" || sort == "WindowExpr") {
    bump();
    // The empty node marks which of the three expression sorts was written.
    start_node(sort == "Expr"      ? K::EXPR_KIND_SCALAR
               : sort == "AggExpr" ? K::EXPR_KIND_AGG
                                   : K::EXPR_KIND_WINDOW);
    finish_node();
    parse_type_args();
  } else if (sort == "TableExpr") {
    bump();
    skip_trivia();
    // Without '<' the bare sort stands, and any further type tokens are skipped.
    if (!at(K::LT)) {
      skip_type_tokens();
    } else {
      bump();
      skip_trivia();
      // TableExpr takes only a row requirement inside `<...>`; any other argument is skipped to
      // the closing '>' by skip_to_close, which records no error.
      if (at(K::LBRACE)) {
        parse_row_requirement();
        skip_trivia();
        if (at(K::GT)) {
          bump();
        } else {
          skip_to_close();
        }
      } else {
        skip_to_close();
      }
    }
  } else if (sort == "SelectItems") {
    bump();
    skip_trivia();
    if (!at(K::LT)) {
      skip_type_tokens();
    } else {
      bump();
      skip_trivia();
      parse_select_items_args();
    }
  } else {
    // The unknown name is not a stop, so skip_type_tokens consumes it with the rest of the type.
    error_kept("Unknown type sort `" + std::string(sort) +
               "` \u2014 expected one of Expr, AggExpr, WindowExpr, TableExpr, SelectItems");
    skip_type_tokens();
  }
  finish_node();
}

void Parser::parse_type_args() {
  skip_trivia();
  if (!at(K::LT)) {
    skip_type_tokens();
    return;
  }
  bump();
  skip_trivia();
  // lookahead counts from the current significant lexeme, so this tests STRUCT < { across trivia.
  if (at(K::STRUCT_KW) && lookahead(1).kind == K::LT && lookahead(2).kind == K::LBRACE) {
    parse_struct_type();
    skip_trivia();
    if (at(K::GT)) {
      bump();
    } else {
      skip_to_close();
    }
    return;
  }
  // The inner type as raw tokens, up to the closing '>' or a ',' before a context identifier.
  // A comma inside parentheses belongs to the type: DECIMAL(18, 2), map(int, text). A ')' that
  // closes no '(' of the type ends it unclosed: it closes the parameter list, and what follows
  // is read as definitions and statements again.
  std::int32_t angle = 0;
  std::int32_t paren = 0;
  // For `Expr<DECIMAL(18, 2), c>` the comma inside the parentheses is bumped, the loop breaks at
  // the comma after ')', and c becomes EXPR_CTX.
  while (!at(K::EOF_)) {
    if (at(K::GT) && angle == 0) {
      bump();
      return;
    }
    if (at(K::RPAREN) && paren == 0) {
      error("Expected `>` to close Expr<...>");
      return;
    }
    if (at(K::COMMA) && angle == 0 && paren == 0) break;
    if (at(K::LT)) adjust(angle, +1);
    if (at(K::GT)) adjust(angle, -1);
    if (at(K::LPAREN)) adjust(paren, +1);
    if (at(K::RPAREN)) adjust(paren, -1);
    bump();
  }
  // Reaching EOF ends the type without an error.
  if (!at(K::COMMA)) return;
  bump();
  skip_trivia();
  if (at(K::IDENT)) {
    start_node(K::EXPR_CTX);
    bump();
    finish_node();
  } else {
    error("Expected context identifier after `,` in Expr<...>");
  }
  skip_trivia();
  if (at(K::GT)) {
    bump();
  } else {
    skip_to_close();
  }
}

void Parser::parse_struct_type() {
  start_node(K::STRUCT_TYPE);
  // The caller has checked STRUCT < { by lookahead, so these three bumps take those lexemes.
  for (int i = 0; i < 3; ++i) {  // STRUCT < {
    skip_trivia();
    bump();
  }
  for (;;) {
    skip_trivia();
    if (at(K::RBRACE) || at(K::EOF_)) break;
    if (at(K::IDENT)) {
      parse_typed_field(K::STRUCT_FIELD, "Expected `:` after struct field name");
    } else if (at(K::DOT) && lookahead(1).kind == K::DOT) {
      start_node(K::ROW_TAIL);
      bump();
      skip_trivia();
      bump();
      // The tail name is optional; a named tail is recorded for check_row_variables.
      if (Peek name = lookahead(0); name.kind == K::IDENT) {
        skip_trivia();
        row_variables_.push_back(name.text);
        bump();
      }
      finish_node();
      skip_trivia();
      if (!at(K::COMMA)) break;
      // A comma after the tail is reported and consumed, and parsing goes on with the fields after
      // it.
      error("`..tail` must be the last element of a struct type");
      bump();
      continue;
    } else {
      error("Expected struct field name or `..tail`");
      error_node();
    }
    if (!next_braced_item()) break;
  }
  close_brace("Expected `}` to close struct type");
  skip_trivia();
  take({K::GT}, "Expected `>` to close Struct<{...}>");
  finish_node();
}

void Parser::parse_row_requirement() {
  start_node(K::ROW_REQUIREMENT);
  bump();  // {
  for (;;) {
    skip_trivia();
    if (at(K::RBRACE) || at(K::EOF_)) break;
    if (at(K::IDENT)) {
      parse_typed_field(K::ROW_FIELD, "Expected `:` after row field name");
    } else if (at(K::DOT) && lookahead(1).kind == K::DOT) {
      // The node kind is chosen up front from the lexeme after the dots, and this function does
      // not add the name to row_variables_.
      bool named = lookahead(2).kind == K::IDENT;
      start_node(named ? K::ROW_TAIL_NAMED : K::ROW_TAIL_ANON);
      bump();
      skip_trivia();
      bump();
      if (named) {
        skip_trivia();
        bump();
      }
      finish_node();
      skip_trivia();
      if (!at(K::COMMA)) break;
      error("`..tail` must be the last element of a row requirement");
      bump();
      continue;
    } else {
      error("Expected row field name or `..tail`");
      error_node();
    }
    if (!next_braced_item()) break;
  }
  close_brace("Expected `}` to close row requirement");
  // The closing '>' is left to the caller.
  finish_node();
}

void Parser::parse_select_items_args() {
  // "Window" lexes as the WINDOW keyword; written exactly so, it is the kind, never a name.
  bool window_kind = at(K::WINDOW_KW) && current_text() == "Window";
  if (!at(K::IDENT) && !window_kind) {
    error("Expected kind or context identifier inside SelectItems<...>");
    skip_to_close();
    return;
  }
  std::string_view word = current_text();
  bool is_kind = word == "Scalar" || word == "Agg" || window_kind;
  // A comma after the first word means two arguments, and the first becomes the kind node even
  // when it is not a kind, after the error; a single word is a kind when it is Scalar, Agg or
  // Window and a context otherwise, so `SelectItems<c>` gives SELECTITEMS_CTX.
  if (lookahead(1).kind == K::COMMA) {
    if (!is_kind) {
      error_kept(
          "Expected a SelectItems kind (Scalar, Agg, or Window) as the first of two arguments, got "
          "`" +
          std::string(word) + "`");
    }
    start_node(K::SELECTITEMS_KIND);
    bump();
    finish_node();
    skip_trivia();
    // skip_trivia has brought the comma seen by lookahead(1) to the current position.
    bump();  // ,
    skip_trivia();
    if (at(K::IDENT)) {
      start_node(K::SELECTITEMS_CTX);
      bump();
      finish_node();
    } else {
      error("Expected context identifier after `,` in SelectItems<...>");
    }
  } else {
    start_node(is_kind ? K::SELECTITEMS_KIND : K::SELECTITEMS_CTX);
    bump();
    finish_node();
  }
  skip_trivia();
  if (at(K::GT)) {
    bump();
  } else {
    skip_to_close();
  }
}

void Parser::parse_typed_field(SyntaxKind node, StaticText missing_colon) {
  start_node(node);
  bump();  // the name
  skip_trivia();
  // Without ':' take records the error and consumes nothing, so the field holds only its name.
  if (take({K::COLON}, missing_colon)) {
    skip_trivia();
    parse_field_type();
  }
  finish_node();
}

void Parser::parse_field_type() {
  start_node(K::TYPE_REF);
  // Field types also end at '>' and '}', which close the enclosing struct type or row requirement;
  // a comma inside parentheses, as in `a: DECIMAL(18, 2)`, does not end them.
  scan_type_tokens({K::RPAREN, K::COMMA, K::EQ, K::GT, K::RBRACE, K::JSON_ARROW, K::AS_KW});
  finish_node();
}

void Parser::skip_type_tokens() {
  // Without '>' and '}' among the stops, a '>' at depth zero is reported and consumed by
  // scan_type_tokens.
  scan_type_tokens({K::RPAREN, K::COMMA, K::EQ, K::JSON_ARROW, K::AS_KW});
}

void Parser::scan_type_tokens(const KindSet& stops) {
  // A closer that closes nothing opened here ends nothing either: a ')' is the parameter list's
  // and ends the type, a '>' is kept with an error. Neither makes a depth negative, where no stop
  // would be met again and the rest of the file would be read as this type.
  std::int32_t paren = 0;
  std::int32_t angle = 0;
  while (!at(K::EOF_)) {
    // Only at depth zero does a stop, or the start of a quilm.define or quilm.extern, end the
    // type.
    if (paren == 0 && angle == 0 && (at_any(stops) || at_statement_start())) break;
    if (at(K::RPAREN) && paren == 0) break;
    if (at(K::GT) && angle == 0) {
      error("Unexpected `>` in a type");
      bump();
      continue;
    }
    if (at(K::LPAREN)) adjust(paren, +1);
    if (at(K::RPAREN)) adjust(paren, -1);
    if (at(K::LT)) adjust(angle, +1);
    if (at(K::GT)) adjust(angle, -1);
    bump();
  }
}

void Parser::skip_to_close() {
  // Starts inside one '<' the caller has already bumped; nothing skipped here records an error.
  std::int32_t depth = 1;
  while (!at(K::EOF_)) {
    if (at(K::GT) && depth == 1) {
      bump();
      return;
    }
    // At the outer level AS, ')', ',' and '->' end the skip unconsumed, leaving them to the
    // parameter list or signature; parentheses are not counted here, so a ',' inside them ends it
    // too.
    if (depth == 1 && at_any({K::AS_KW, K::RPAREN, K::COMMA, K::JSON_ARROW})) return;
    if (at(K::LT)) adjust(depth, +1);
    if (at(K::GT)) adjust(depth, -1);
    bump();
  }
}

}  // namespace quilm::parser
