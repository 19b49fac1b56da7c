// Queries: SELECT statements with WITH, set operations and their clauses, VALUES, table references,
// comma lists and joins, ORDER BY, window specifications and frames. None of these productions
// skips lexemes to recover: a lexeme that no clause takes ends the statement.
#include "parser/grammar.hpp"

namespace quilm::parser {

// A chain of set operations nests each right operand in the statement before it, but is read in
// a loop and counts as one level of nesting: a generated union of hundreds of branches is long,
// not deep.
void Parser::parse_select_stmt() {
  // open counts the SELECT_STMT nodes opened. `a UNION b UNION c` opens three, nested as STMT(a
  // UNION STMT(b UNION STMT(c))), all closed by the loop at the end. At the nesting limit the node
  // stays empty.
  start_node(K::SELECT_STMT);
  if (!enter_nesting()) {
    finish_node();
    return;
  }
  std::size_t open = 1;
  for (;;) {
    parse_select_operand();
    skip_trivia();
    if (!at_any({K::UNION_KW, K::INTERSECT_KW, K::EXCEPT_KW})) break;
    bump();
    skip_trivia();
    if (at(K::ALL_KW)) {
      bump();
      skip_trivia();
    }
    // A set operator not followed by SELECT or WITH is reported. The chain ends, and the lexemes
    // that follow are left to the caller.
    if (!at_any({K::SELECT_KW, K::WITH_KW})) {
      error("Expected SELECT after set operation");
      break;
    }
    start_node(K::SELECT_STMT);
    ++open;
  }
  for (; open > 0; --open) finish_node();
  leave_nesting();
}

// One SELECT of a statement, up to a set operator: its WITH clause, select list and clauses.
void Parser::parse_select_operand() {
  skip_trivia();
  // Each operand can carry its own WITH clause, not only the first one.
  if (at(K::WITH_KW)) parse_with_clause();
  expect(K::SELECT_KW);

  skip_trivia();
  if (at(K::ALL_KW)) {
    bump();
  } else if (at(K::DISTINCT_KW)) {
    bump();
    skip_trivia();
    if (at(K::ON_KW)) {
      start_node(K::DISTINCT_ON_CLAUSE);
      bump();
      skip_trivia();
      if (expect(K::LPAREN)) {
        parse_expr_list();
        expect(K::RPAREN);
      }
      finish_node();
    }
  }
  parse_select_list();

  // The clauses, each at most once and only in this order.
  skip_trivia();
  if (at(K::FROM_KW)) parse_from_clause();
  skip_trivia();
  if (at(K::WHERE_KW)) parse_clause_with_expr(K::WHERE_CLAUSE);
  skip_trivia();
  // A comma directly before one of the following clause keywords, or before end of input, is
  // tolerated as trailing, e.g. `GROUP BY a, b, ORDER BY a`.
  if (at(K::GROUP_KW)) {
    start_node(K::GROUP_BY_CLAUSE);
    expect(K::GROUP_KW);
    expect(K::BY_KW);
    for (;;) {
      parse_expr();
      skip_trivia();
      if (!at(K::COMMA)) break;
      bump();
      SyntaxKind next = lookahead(0).kind;
      if (next == K::ORDER_KW || next == K::LIMIT_KW || next == K::OFFSET_KW ||
          next == K::HAVING_KW || next == K::UNION_KW || next == K::INTERSECT_KW ||
          next == K::EXCEPT_KW || next == K::QUALIFY_KW || next == K::EOF_) {
        break;
      }
    }
    finish_node();
  }
  skip_trivia();
  if (at(K::HAVING_KW)) parse_clause_with_expr(K::HAVING_CLAUSE);
  skip_trivia();
  if (at(K::QUALIFY_KW)) parse_clause_with_expr(K::QUALIFY_CLAUSE);
  skip_trivia();
  if (at(K::ORDER_KW)) parse_order_by();
  skip_trivia();
  if (at(K::LIMIT_KW) || at(K::OFFSET_KW)) parse_limit();
  skip_trivia();
  if (at_word("FETCH")) parse_fetch();
}

void Parser::parse_with_clause() {
  start_node(K::WITH_CLAUSE);
  expect(K::WITH_KW);
  skip_trivia();
  if (at(K::RECURSIVE_KW)) bump();
  for (;;) {
    skip_trivia();
    parse_cte();
    skip_trivia();
    if (!at(K::COMMA)) break;
    bump();
  }
  finish_node();
}

// Covers three forms: `name AS (SELECT ...)`, `name (a, b) AS (...)` and `name (SELECT ...)`. In
// the third, the '(' already consumed opens the body, and the final expect(RPAREN) closes it.
void Parser::parse_cte() {
  start_node(K::CTE);
  skip_trivia();
  if (!expect(K::IDENT)) {
    error("Expected CTE name");
    finish_node();
    return;
  }
  skip_trivia();
  bool body_follows = false;
  if (at(K::LPAREN)) {
    bump();
    skip_trivia();
    if (at_any({K::SELECT_KW, K::WITH_KW})) {
      body_follows = true;  // "name (SELECT ...)": the parenthesis opens the body, no AS
    } else {
      if (at(K::IDENT)) {
        bump();
        skip_trivia();
        while (at(K::COMMA)) {
          bump();
          skip_trivia();
          if (!at(K::IDENT)) break;
          bump();
          skip_trivia();
        }
      }
      expect(K::RPAREN);
      skip_trivia();
    }
  }
  if (!body_follows) {
    if (!expect(K::AS_KW)) {
      error("Expected AS in CTE");
      finish_node();
      return;
    }
    skip_trivia();
    if (!expect(K::LPAREN)) {
      error("Expected ( after AS in CTE");
      finish_node();
      return;
    }
  }
  skip_trivia();
  if (at_any({K::SELECT_KW, K::WITH_KW})) {
    start_node(K::SUBQUERY);
    parse_select_stmt();
    finish_node();
  } else if (at(K::VALUES_KW)) {
    parse_values();
  } else if (at_quilm_path()) {
    start_node(K::SUBQUERY);
    parse_quilm_path();
    finish_node();
  } else {
    error("Expected SELECT, WITH, or VALUES in CTE");
  }
  expect(K::RPAREN);
  finish_node();
}

// An item is `*`, `t.*`, or an expression with an optional alias, written bare or after AS.
void Parser::parse_select_list() {
  start_node(K::SELECT_LIST);
  skip_trivia();
  for (;;) {
    start_node(K::SELECT_ITEM);
    if (at(K::STAR)) {
      bump();
    } else if (at(K::IDENT) && lookahead(1).kind == K::DOT && lookahead(2).kind == K::STAR) {
      for (int i = 0; i < 3; ++i) {  // name . *
        skip_trivia();
        bump();
      }
    } else {
      skip_trivia();
      parse_expr();
      skip_trivia();
      // A definition may follow the statement: its "quilm" is no alias.
      if (at(K::IDENT) && !at_statement_start()) {
        bump();
      } else if (at(K::AS_KW)) {
        bump();
        skip_trivia();
        if (at(K::IDENT)) bump();
      }
    }
    finish_node();
    skip_trivia();
    if (!at(K::COMMA)) break;
    bump();
    skip_trivia();
    // LEFT and RIGHT followed by '(' are calls (LEFT(s, 2)), not the join after a trailing comma.
    const bool starts_call = at_any({K::LEFT_KW, K::RIGHT_KW}) && lookahead(1).kind == K::LPAREN;
    if (!starts_call &&
        at_any({K::FROM_KW, K::WHERE_KW, K::GROUP_KW, K::JOIN_KW, K::INNER_KW, K::LEFT_KW,
                K::RIGHT_KW, K::FULL_KW, K::CROSS_KW, K::ORDER_KW, K::LIMIT_KW, K::OFFSET_KW,
                K::HAVING_KW, K::UNION_KW, K::INTERSECT_KW, K::EXCEPT_KW, K::QUALIFY_KW,
                K::EOF_})) {
      break;  // a trailing comma is accepted
    }
  }
  finish_node();
}

// In `FROM a, b JOIN c ON ...`, each comma item and each join is a child of the one FROM_CLAUSE.
void Parser::parse_from_clause() {
  start_node(K::FROM_CLAUSE);
  expect(K::FROM_KW);
  parse_table_ref();
  // Comma-separated items are TABLE_REF children of the clause like the first one; joins may
  // follow any of them.
  for (;;) {
    skip_trivia();
    if (at(K::COMMA)) {
      bump();
      parse_table_ref();
    } else if (at_any(
                   {K::JOIN_KW, K::INNER_KW, K::LEFT_KW, K::RIGHT_KW, K::FULL_KW, K::CROSS_KW})) {
      parse_join();
    } else {
      break;
    }
  }
  finish_node();
}

// Covers forms such as `LEFT OUTER JOIN t USING (id)`. A join with neither ON nor USING, such as
// CROSS JOIN t, is accepted without a condition.
void Parser::parse_join() {
  start_node(K::JOIN_CLAUSE);
  if (at_any({K::INNER_KW, K::CROSS_KW})) {
    bump();
    skip_trivia();
  } else if (at_any({K::LEFT_KW, K::RIGHT_KW, K::FULL_KW})) {
    bump();
    skip_trivia();
    if (at(K::OUTER_KW)) {
      bump();
      skip_trivia();
    }
  }
  if (!expect(K::JOIN_KW)) {
    error("Expected JOIN keyword");
    finish_node();
    return;
  }
  skip_trivia();
  if (!at_any({K::LATERAL_KW, K::LPAREN, K::IDENT})) {
    error("Expected table reference after JOIN");
    finish_node();
    return;
  }
  parse_table_ref();
  skip_trivia();
  if (at(K::ON_KW)) {
    start_node(K::JOIN_CONDITION);
    bump();
    skip_trivia();
    if (at_expression_start()) {
      parse_expr();
    } else {
      error("Expected expression after ON");
    }
    finish_node();
  } else if (at(K::USING_KW)) {
    start_node(K::JOIN_CONDITION);
    bump();
    skip_trivia();
    if (!expect(K::LPAREN)) {
      error("Expected '(' after USING");
    } else {
      parse_word_list({K::IDENT}, "Expected column name in USING clause");
    }
    finish_node();
  }
  finish_node();
}

void Parser::parse_table_ref() {
  start_node(K::TABLE_REF);
  skip_trivia();
  if (at(K::LATERAL_KW)) {
    bump();
    skip_trivia();
  }
  // The removed forms are reported, and parsing goes on. `quilm.fn...` is not a quilm path, so it
  // is read below as a plain dotted name.
  if (at_quilm_member({"fn"})) {
    error("quilm.fn.* is removed; use quilm.functions.<name> instead");
  } else if (at_quilm_member({"ref", "source"}) && lookahead(3).kind == K::LPAREN) {
    error(
        "quilm.ref() and quilm.source() are removed; use quilm.models.<name> or "
        "quilm.sources.<schema>.<table> instead");
  }

  // A bare name is an alias unless it is FETCH or begins a statement. Clause keywords such as
  // LIMIT are not IDENT, so they never become an alias.
  auto parse_alias = [this] {
    if (at(K::IDENT) && !at_word("FETCH") && !at_statement_start()) {
      bump();
    } else if (at(K::AS_KW)) {
      bump();
      skip_trivia();
      expect(K::IDENT);
    }
  };

  if (at_quilm_path()) {
    parse_quilm_path();
    skip_trivia();
    parse_alias();  // no sample or pivot after a path
    finish_node();
    return;
  }

  if (at(K::IDENT)) {
    syntax::Checkpoint cp = checkpoint();
    bump();
    skip_trivia();
    bump_name_segments();  // schema.table, catalog.schema.table
    if (at(K::LPAREN)) {   // a table function
      start_node_at(cp, K::FUNCTION_CALL);
      parse_arg_list();
      finish_node();
    }
  } else if (at(K::LPAREN)) {
    syntax::Checkpoint cp = checkpoint();
    bump();
    skip_trivia();
    if (at_any({K::SELECT_KW, K::WITH_KW, K::VALUES_KW})) {
      start_node_at(cp, K::SUBQUERY);
      if (at(K::VALUES_KW)) {
        parse_values();
      } else {
        parse_select_stmt();
      }
      skip_trivia();
      expect(K::RPAREN);
      finish_node();
    } else {
      error("Expected SELECT in subquery");
      expect(K::RPAREN);
    }
  } else {
    error("Expected table reference");
  }

  skip_trivia();
  if (at(K::TABLESAMPLE_KW)) parse_table_sample();
  skip_trivia();
  if (at_any({K::PIVOT_KW, K::UNPIVOT_KW})) parse_pivot();
  skip_trivia();
  parse_alias();
  finish_node();
}

void Parser::parse_paren_expr() {
  if (!expect(K::LPAREN)) return;
  skip_trivia();
  parse_expr();
  skip_trivia();
  expect(K::RPAREN);
}

// Covers `TABLESAMPLE BERNOULLI (10) REPEATABLE (42)`; the method word is optional.
void Parser::parse_table_sample() {
  start_node(K::TABLESAMPLE_CLAUSE);
  bump();
  skip_trivia();
  if (at_any({K::BERNOULLI_KW, K::SYSTEM_KW})) {
    bump();
    skip_trivia();
  }
  parse_paren_expr();
  skip_trivia();
  if (at(K::REPEATABLE_KW)) {
    bump();
    skip_trivia();
    parse_paren_expr();
  }
  finish_node();
}

void Parser::parse_pivot() {
  SyntaxKind keyword = current();
  start_node(keyword == K::PIVOT_KW ? K::PIVOT_CLAUSE : K::UNPIVOT_CLAUSE);
  expect(keyword);
  skip_trivia();
  if (expect(K::LPAREN)) {
    skip_trivia();
    parse_expr();
    skip_trivia();
    if (at_word("FOR")) {
      bump();
      skip_trivia();
      // The pivot column ends before IN, which introduces the value list.
      std::uint32_t saved = no_in_depth_;
      // The old value is restored afterwards, so IN is an operator again once the FOR column has
      // been read.
      no_in_depth_ = depth_ + 1;
      parse_expr();
      no_in_depth_ = saved;
    }
    skip_trivia();
    if (at(K::IN_KW)) parse_pivot_in_list();
    skip_trivia();
    expect(K::RPAREN);
  }
  finish_node();
}

void Parser::parse_pivot_in_list() {
  start_node(K::PIVOT_IN_LIST);
  expect(K::IN_KW);
  skip_trivia();
  if (expect(K::LPAREN)) parse_delimited_exprs(K::RPAREN);
  finish_node();
}

void Parser::parse_values() {
  start_node(K::VALUES_CLAUSE);
  expect(K::VALUES_KW);
  for (;;) {
    skip_trivia();
    start_node(K::VALUES_ROW);
    if (expect(K::LPAREN)) parse_delimited_exprs(K::RPAREN);
    finish_node();
    skip_trivia();
    if (!at(K::COMMA)) break;
    bump();
  }
  finish_node();
}

// bump consumes the clause keyword (WHERE, HAVING or QUALIFY), and parse_expr skips the trivia
// after it.
void Parser::parse_clause_with_expr(SyntaxKind clause) {
  start_node(clause);
  bump();
  parse_expr();
  finish_node();
}

// Covers `LIMIT 10`, `LIMIT ALL`, `LIMIT 10 OFFSET 5` and a bare `OFFSET 5`. Only number literals
// are taken as values.
void Parser::parse_limit() {
  start_node(K::LIMIT_CLAUSE);
  auto offset_value = [this] {
    bump();  // OFFSET
    skip_trivia();
    take({K::NUMBER}, "Expected number after OFFSET");
  };
  if (at(K::OFFSET_KW)) {
    offset_value();
  } else {
    expect(K::LIMIT_KW);
    skip_trivia();
    take({K::NUMBER, K::ALL_KW}, "Expected number or ALL after LIMIT");
    skip_trivia();
    if (at(K::OFFSET_KW)) offset_value();
  }
  finish_node();
}

// Covers `FETCH FIRST 10 ROWS ONLY`; every part after FETCH is optional.
void Parser::parse_fetch() {
  start_node(K::FETCH_CLAUSE);
  bump();
  skip_trivia();
  if (at(K::FIRST_KW) || at_word("NEXT")) bump();
  skip_trivia();
  if (at(K::NUMBER)) bump();
  skip_trivia();
  if (at_any({K::ROW_KW, K::ROWS_KW})) {
    bump();
    skip_trivia();
  }
  if (at_word("ONLY")) bump();
  finish_node();
}

// Returns true only for a comma followed by something other than '}', so `{a AS x,}` ends after
// the trailing comma.
bool Parser::next_braced_item() {
  skip_trivia();
  if (!at(K::COMMA)) return false;
  bump();
  skip_trivia();
  return !at(K::RBRACE);
}

void Parser::close_brace(StaticText missing) {
  skip_trivia();
  take({K::RBRACE}, missing);
}

// Runs after '(' is consumed and consumes the ')'. A lexeme that is not in words is reported, and
// the ')' is then expected.
void Parser::parse_word_list(const KindSet& words, StaticText missing) {
  for (;;) {
    skip_trivia();
    if (!at_any(words)) {
      error(missing);
      expect(K::RPAREN);
      return;
    }
    bump();
    skip_trivia();
    if (!at(K::COMMA)) {
      expect(K::RPAREN);
      return;
    }
    bump();
  }
}

// Reads one or more comma-separated expressions without brackets; it stops at the first lexeme
// that is not a comma.
void Parser::parse_expr_list() {
  for (;;) {
    parse_expr();
    skip_trivia();
    if (!at(K::COMMA)) return;
    bump();
  }
}

// Covers `ORDER BY a DESC NULLS LAST, b`; each item gets its own ORDER_BY_ITEM node.
void Parser::parse_order_by() {
  start_node(K::ORDER_BY_CLAUSE);
  expect(K::ORDER_KW);
  expect(K::BY_KW);
  for (;;) {
    start_node(K::ORDER_BY_ITEM);
    parse_expr();
    skip_trivia();
    if (at_any({K::ASC_KW, K::DESC_KW})) bump();
    skip_trivia();
    if (at(K::NULLS_KW)) {
      bump();
      skip_trivia();
      take({K::FIRST_KW, K::LAST_KW}, "Expected FIRST or LAST after NULLS");
    }
    finish_node();
    skip_trivia();
    if (!at(K::COMMA)) break;
    bump();
  }
  finish_node();
}

// Covers `OVER w` and `OVER (PARTITION BY a ORDER BY b ROWS BETWEEN UNBOUNDED PRECEDING AND
// CURRENT ROW)`; each part inside the parentheses is optional.
void Parser::parse_window_spec() {
  start_node(K::WINDOW_SPEC);
  expect(K::OVER_KW);
  skip_trivia();
  if (at(K::IDENT)) {
    bump();
  } else if (at(K::LPAREN)) {
    bump();
    skip_trivia();
    if (at(K::PARTITION_KW)) {
      start_node(K::PARTITION_BY_CLAUSE);
      expect(K::PARTITION_KW);
      expect(K::BY_KW);
      parse_expr_list();
      finish_node();
    }
    skip_trivia();
    if (at(K::ORDER_KW)) parse_order_by();
    skip_trivia();
    if (at_any({K::ROWS_KW, K::RANGE_KW, K::GROUPS_KW})) parse_window_frame();
    expect(K::RPAREN);
  } else {
    error("Expected window name or ( after OVER");
  }
  finish_node();
}

// Without BETWEEN a single bound is read, as in `ROWS 3 PRECEDING`. An optional EXCLUDE suffix
// follows either form.
void Parser::parse_window_frame() {
  start_node(K::WINDOW_FRAME);
  bump();
  skip_trivia();
  if (at(K::BETWEEN_KW)) {
    bump();
    skip_trivia();
    parse_frame_bound();
    skip_trivia();
    expect(K::AND_KW);
    skip_trivia();
  }
  parse_frame_bound();
  skip_trivia();
  if (at_word("EXCLUDE")) {
    start_node(K::FRAME_EXCLUDE);
    bump();
    skip_trivia();
    if (at(K::GROUP_KW) || at_word("TIES")) {
      bump();
    } else if (at(K::CURRENT_KW)) {
      bump();
      skip_trivia();
      expect(K::ROW_KW);
    } else if (at_word("NO")) {
      bump();
      skip_trivia();
      if (at_word("OTHERS")) {
        bump();
      } else {
        error("Expected OTHERS after NO");
      }
    } else {
      error("Expected CURRENT ROW, GROUP, TIES, or NO OTHERS after EXCLUDE");
    }
    finish_node();
  }
  finish_node();
}

void Parser::parse_frame_bound() {
  start_node(K::FRAME_BOUND);
  // The offset is a number literal only, not an expression.
  if (at(K::NUMBER) || at(K::UNBOUNDED_KW)) {
    bool number = at(K::NUMBER);
    bump();
    skip_trivia();
    take({K::PRECEDING_KW, K::FOLLOWING_KW},
         number ? StaticText("Expected PRECEDING or FOLLOWING after number")
                : StaticText("Expected PRECEDING or FOLLOWING after UNBOUNDED"));
  } else if (at(K::CURRENT_KW)) {
    bump();
    skip_trivia();
    expect(K::ROW_KW);
  } else {
    error("Expected frame bound (UNBOUNDED, CURRENT ROW, or number)");
  }
  finish_node();
}

}  // namespace quilm::parser
