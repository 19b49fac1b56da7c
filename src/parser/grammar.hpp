// Internal to the parser library: the state of one parse and the productions, split over
// parser.cpp (engine and file level), grammar_define.cpp, grammar_query.cpp and grammar_expr.cpp.
#pragma once

#include "parser/lexer.hpp"
#include "parser/parse.hpp"
#include "parser/syntax_kind.hpp"
#include "syntax/builder.hpp"
#include "syntax/scratch.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::parser {

inline constexpr std::uint32_t kMaxExpressionDepth = 256;
// In an "Expected {}, found {}" error: "expression" instead of a kind's name.
inline constexpr std::uint16_t kExpressionKind = UINT16_MAX;
inline constexpr char kDepthMessage[] = "Expression nesting depth exceeds maximum of 256";

class Parser {
 public:
  Parser(std::string_view text, const std::function<void()>& poll);
  // The tree shares the text instead of copying it.
  Parser(std::shared_ptr<const std::string> text, const std::function<void()>& poll);
  Parse run() &&;

 private:
  using K = SyntaxKind;

  // A significant (non-trivia) lexeme found by look-ahead.
  struct Peek {
    SyntaxKind kind;
    std::string_view text;
  };

  // ---- primitives (parser.cpp)
  SyntaxKind lexeme_kind(std::size_t i) const { return static_cast<SyntaxKind>(lexeme_kinds_[i]); }
  std::uint32_t lexeme_len(std::size_t i) const { return lexeme_starts_[i + 1] - lexeme_starts_[i]; }
  SyntaxKind current() const {
    return index_ < lexeme_count_ ? lexeme_kind(index_) : SyntaxKind::EOF_;
  }
  bool at(SyntaxKind k) const { return current() == k; }
  bool at_any(const KindSet& kinds) const { return kinds.contains(current()); }
  std::string_view current_text() const;
  // The span of the current lexeme; empty at the end of the text.
  TextSpan current_span() const;
  // The current lexeme is an IDENT equal to `word` ignoring ASCII case.
  bool at_word(std::string_view word) const;
  // The n-th significant lexeme at or after the current index (n = 0: the first one). When the
  // current lexeme is significant, lookahead(1) is "the next non-trivia lexeme".
  Peek lookahead(int n) const;
  // lookahead(n) is an IDENT equal to `word` ignoring ASCII case.
  bool lookahead_word(int n, std::string_view word) const;

  void bump() {
    if (index_ >= lexeme_count_) return;
    const SyntaxKind kind = lexeme_kind(index_);
    if (kind == SyntaxKind::ERROR || ((index_ + 1) & kPollMask) == 0) [[unlikely]] {
      bump_rare();
      return;
    }
    const std::uint32_t len = lexeme_len(index_);
    builder_.token(to_raw(kind), len);
    offset_ += len;
    ++index_;
  }
  // bump() of an ERROR lexeme, or of the one that is due to poll: kept out of the common path.
  [[gnu::noinline]] void bump_rare();
  void skip_trivia() {
    while (index_ < lexeme_count_ && is_trivia(lexeme_kind(index_))) bump();
  }
  void report_error_lexeme();
  bool expect(SyntaxKind kind);
  // Errors at the current lexeme: a fixed message; "Expected {expected}, found {the current
  // kind}" (`expected` none: "expression"); a message formed from words of the text, kept whole.
  void error(StaticText message);
  void error_expected(std::optional<SyntaxKind> expected);
  void error_kept(std::string message);
  // Bumps the current lexeme when it is one of `kinds`; otherwise records `missing`. Consumes
  // nothing else either way.
  bool take(const KindSet& kinds, StaticText missing);
  void start_node(SyntaxKind kind) { builder_.start_node(to_raw(kind)); }
  void finish_node() { builder_.finish_node(); }
  syntax::Checkpoint checkpoint() const { return builder_.checkpoint(); }
  void start_node_at(syntax::Checkpoint cp, SyntaxKind kind) {
    builder_.start_node_at(cp, to_raw(kind));
  }
  void error_node();
  // Wraps lexemes in error nodes until one of `stops` or EOF; with `at_statements`, also stops
  // where a quilm.define or quilm.extern begins.
  void skip_in_error_nodes(const KindSet& stops, bool at_statements);

  bool at_quilm_member(std::initializer_list<std::string_view> members) const;
  bool at_define() const { return at_quilm_member({"define"}); }
  bool at_extern() const { return at_quilm_member({"extern"}); }
  bool at_statement_start() const { return at_define() || at_extern(); }
  // Enters a nesting level of expressions and statements; false (with the error recorded and
  // nothing consumed) when the limit is reached. Every true must be paired with leave_nesting().
  bool enter_nesting();
  void leave_nesting() { --depth_; }

  void parse_file();
  // The one error at the first lexeme that follows the statement and starts no definition.
  void report_leftover();

  // ---- function definitions and signature types (grammar_define.cpp)
  void parse_define();
  void parse_extern();
  void bump_quilm_keyword();
  void check_row_variables();
  void parse_return_arrow();
  // The parameter list, or its error and the lexemes up to `stops` in error nodes.
  void parse_params_or_recover(const KindSet& stops);
  void parse_param_list();
  void parse_signature_type();
  void parse_type_args();
  void parse_struct_type();
  void parse_row_requirement();
  void parse_select_items_args();
  // `name : type` of a struct type or row requirement, as a node of kind `node`.
  void parse_typed_field(SyntaxKind node, StaticText missing_colon);
  void parse_field_type();
  void skip_type_tokens();
  // Bumps the raw tokens of a type up to one of `stops` outside parentheses and angle brackets.
  void scan_type_tokens(const KindSet& stops);
  void skip_to_close();

  // ---- queries (grammar_query.cpp)
  void parse_select_stmt();
  void parse_select_operand();
  void parse_with_clause();
  void parse_cte();
  void parse_select_list();
  void parse_from_clause();
  void parse_join();
  void parse_table_ref();
  void parse_table_sample();
  void parse_pivot();
  void parse_pivot_in_list();
  void parse_values();
  void parse_order_by();
  void parse_window_spec();
  void parse_window_frame();
  void parse_frame_bound();
  void parse_clause_with_expr(SyntaxKind clause);
  void parse_limit();
  void parse_fetch();
  void parse_expr_list();
  void parse_paren_expr();
  // After an item of a braced list: a comma asks for the next item unless '}' follows.
  bool next_braced_item();
  // Bumps the closing '}' of a braced list, or records `missing`.
  void close_brace(StaticText missing);
  // `words` separated by commas up to ')'; anything else where a word must stand records `missing`.
  void parse_word_list(const KindSet& words, StaticText missing);

  // ---- expressions (grammar_expr.cpp)
  void parse_expr();
  void parse_or_expr();
  void parse_and_expr();
  void parse_comparison();
  // IN is an operator except in the pivot column of PIVOT ... FOR, where it opens the value list.
  bool in_is_operator() const { return no_in_depth_ != depth_; }
  void parse_concat();
  void parse_json_access();
  void parse_additive();
  void parse_multiplicative();
  // A left-associative chain: operands joined by `operators`, each join a checkpoint BINARY_EXPR.
  // The operand is a template argument so that the levels of precedence inline into each other.
  template <void (Parser::*Operand)()>
  void parse_binary_chain(const KindSet& operators);
  void parse_unary();
  void parse_primary();
  void parse_ident_primary();
  // After the first name of a dotted name: each `.` and the name after it, with their trivia, so
  // that a name of any length (t.col, schema.table.col) stays in one node.
  void bump_name_segments();
  // Subscripts and slices after a primary; true when there was at least one.
  bool parse_postfix();
  void parse_function_call(syntax::Checkpoint cp);
  void parse_keyword_call();
  void parse_arg_list();
  bool at_lambda() const;
  void parse_lambda();
  void parse_within_group();
  void parse_filter_clause();
  void parse_case();
  void parse_cast();
  void parse_type_spec();
  void parse_time_zone_suffix();
  void parse_exists();
  void parse_extract();
  void parse_struct_literal();
  void parse_brace_struct();
  void parse_as_struct_call();
  void parse_removed_fn();
  void parse_removed_ref();
  bool at_quilm_path() const;
  void parse_quilm_path();
  void parse_passing_clause();
  // Elements up to `close`: an empty list and a trailing comma are accepted.
  void parse_delimited_exprs(SyntaxKind close);
  bool at_expression_start() const;

  static constexpr std::size_t kPollMask = (std::size_t{1} << 16) - 1;

  std::string_view text_;
  const std::function<void()>& poll_;
  syntax::Builder builder_;  // cuts the text into lexemes and keeps them as the tree's tokens
  // The lexemes, read on every step: held here, not behind the builder.
  const std::uint32_t* lexeme_starts_ = builder_.cut_starts();  // one more than the lexemes
  const std::uint8_t* lexeme_kinds_ = builder_.cut_kinds();
  std::size_t lexeme_count_ = builder_.cut_count();
  std::size_t index_ = 0;
  std::uint32_t offset_ = 0;
  std::vector<ParseError> errors_;
  std::vector<std::string> kept_messages_;
  std::uint32_t depth_ = 0;
  // Named row-tail variables met in the signature being parsed.
  std::vector<std::string_view> row_variables_;
  // Nesting depth at which IN is not an operator (the pivot column of PIVOT ... FOR); 0 for none.
  std::uint32_t no_in_depth_ = 0;
};

}  // namespace quilm::parser
