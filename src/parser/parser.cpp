// The parser engine: primitives, error recovery, the nesting limit and the file level.
#include "parser/grammar.hpp"

#include "base/text.hpp"
#include "syntax/dump.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quilm::parser {

// The check keeps every span ordered, so len() never wraps: (4, 4) is an empty span of length 0,
// while (5, 3) throws instead of giving a huge length.
TextSpan::TextSpan(std::uint32_t start, std::uint32_t end) : start(start), end(end) {
  if (start > end) throw std::logic_error("assertion failed: start.raw <= end.raw");
}

// Starts from an empty fixed text and then overwrites the union with the two kinds. After this
// only kinds is meaningful, which is why message() and operator== switch on form before reading
// the union.
ParseError ParseError::expected_found(std::uint16_t expected, std::uint16_t found, TextSpan range) {
  ParseError error("", range);
  error.form = Form::ExpectedFound;
  error.kinds[0] = expected;
  error.kinds[1] = found;
  return error;
}

// Only the span is stored. message() recovers the character later from the tree's text at
// range.start.
ParseError ParseError::unexpected_character(TextSpan range) {
  ParseError error("", range);
  error.form = Form::UnexpectedCharacter;
  return error;
}

ParseError ParseError::kept_message(std::uint32_t index, TextSpan range) {
  ParseError error("", range);
  error.form = Form::Kept;
  error.kept = index;
  return error;
}

// Form and range are compared first, then only the union member that the form makes active. Fixed
// texts compare by content with strcmp, so equal literals at different addresses are equal.
bool operator==(const ParseError& a, const ParseError& b) {
  if (a.form != b.form || a.range != b.range) return false;
  switch (a.form) {
    case ParseError::Form::Fixed:
      return std::strcmp(a.fixed, b.fixed) == 0;
    case ParseError::Form::ExpectedFound:
      return a.kinds[0] == b.kinds[0] && a.kinds[1] == b.kinds[1];
    case ParseError::Form::UnexpectedCharacter:
      return true;  // the same span of the same text (the trees compare their texts)
    case ParseError::Form::Kept:
      return a.kept == b.kept;
  }
  // Reached only with a form value outside the enum.
  return false;
}

std::string Parse::message(const ParseError& error) const {
  switch (error.form) {
    case ParseError::Form::Fixed:
      return error.fixed;
    case ParseError::Form::ExpectedFound: {
      const std::uint16_t expected = error.kinds[0];
      // With expected equal to kExpressionKind this reads "Expected expression, found " and then
      // the found kind's name; otherwise both halves are kind names.
      return "Expected " +
             std::string(expected == kExpressionKind ? "expression" : raw_kind_name(expected)) +
             ", found " + std::string(raw_kind_name(error.kinds[1]));
    }
    case ParseError::Form::UnexpectedCharacter: {
      // The range covers a run of such characters; the message names the first of them.
      const std::string_view text = tree->text();
      // For a run whose first character takes 2 bytes and whose range is 5 bytes, decode gives 2
      // and min(2, 5) is 2, so only that character is printed. The min keeps the substring inside
      // the range.
      const std::size_t len = std::min<std::size_t>(decode_utf8(text, error.range.start).len,
                                                    error.range.len());
      return "Unexpected character: '" + printable_text(text.substr(error.range.start, len)) +
             "'";
    }
    case ParseError::Form::Kept:
      // at() throws std::out_of_range for an index this Parse never stored.
      return kept_messages.at(error.kept);
  }
  return {};
}

namespace {

// Only A to Z are folded, by adding 32. Other bytes, including every non-ASCII byte, must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Every lexeme becomes one token: the builder's token arrays are the lexemes.
Parser::Parser(std::string_view text, const std::function<void()>& poll)
    : text_(text),
      poll_(poll),
      builder_(text, static_cast<syntax::Builder::Cut>(&tokenize_into)) {}

// text_ views the string the shared pointer owns; that string is then handed to the builder.
Parser::Parser(std::shared_ptr<const std::string> text, const std::function<void()>& poll)
    : text_(*text),
      poll_(poll),
      builder_(std::move(text), static_cast<syntax::Builder::Cut>(&tokenize_into)) {}

// At or past the last lexeme there is no current text, so an empty view is returned.
std::string_view Parser::current_text() const {
  if (index_ >= lexeme_count_) return {};
  return text_.substr(offset_, lexeme_len(index_));
}

bool Parser::at_word(std::string_view word) const {
  return at(K::IDENT) && equals_ignoring_ascii_case(current_text(), word);
}

// n counts non-trivia lexemes from the current one, and offset runs through the trivia in between
// so the returned text is exact. At "quilm . define", 0 gives quilm, 1 gives DOT and 2 gives
// define. Running out gives EOF_ with empty text.
Parser::Peek Parser::lookahead(int n) const {
  std::uint32_t offset = offset_;
  for (std::size_t i = index_; i < lexeme_count_; ++i) {
    const SyntaxKind kind = lexeme_kind(i);
    if (!is_trivia(kind) && n-- == 0) return {kind, text_.substr(offset, lexeme_len(i))};
    offset += lexeme_len(i);
  }
  return {K::EOF_, {}};
}

bool Parser::lookahead_word(int n, std::string_view word) const {
  Peek p = lookahead(n);
  return p.kind == K::IDENT && equals_ignoring_ascii_case(p.text, word);
}

// The ERROR lexeme is reported before offset_ and index_ advance, so current_span() still covers
// it. Polling happens whenever the new index has no bits inside kPollMask.
void Parser::bump_rare() {
  const SyntaxKind kind = lexeme_kind(index_);
  const std::uint32_t len = lexeme_len(index_);
  if (kind == SyntaxKind::ERROR) report_error_lexeme();
  builder_.token(to_raw(kind), len);
  offset_ += len;
  ++index_;
  if ((index_ & kPollMask) == 0 && poll_) poll_();
}

void Parser::report_error_lexeme() {
  errors_.push_back(ParseError::unexpected_character(current_span()));
}

// Trivia is skipped first, so a failure's span lands on the next real lexeme rather than on white
// space.
bool Parser::expect(SyntaxKind kind) {
  skip_trivia();
  if (at(kind)) {
    bump();
    return true;
  }
  error_expected(kind);
  return false;
}

// At the end of the text this is an empty span at the text's length.
TextSpan Parser::current_span() const {
  std::uint32_t len = index_ < lexeme_count_ ? lexeme_len(index_) : 0;
  return TextSpan(offset_, offset_ + len);
}

void Parser::error(StaticText message) { errors_.emplace_back(message, current_span()); }

// No kind means an expression was expected; that is recorded as kExpressionKind.
void Parser::error_expected(std::optional<SyntaxKind> expected) {
  errors_.push_back(ParseError::expected_found(expected ? to_raw(*expected) : kExpressionKind,
                                               to_raw(current()), current_span()));
}

// The index is taken before the push, so it names exactly the slot the message goes into.
void Parser::error_kept(std::string message) {
  errors_.push_back(
      ParseError::kept_message(static_cast<std::uint32_t>(kept_messages_.size()), current_span()));
  kept_messages_.push_back(std::move(message));
}

bool Parser::take(const KindSet& kinds, StaticText missing) {
  if (at_any(kinds)) {
    bump();
    return true;
  }
  error(missing);
  return false;
}

void Parser::error_node() {
  start_node(K::ERROR);
  bump();
  finish_node();
}

// Each skipped lexeme gets an ERROR node of its own. Skipping stops at EOF_, at a stop kind, or at
// a statement start when at_statements is set.
void Parser::skip_in_error_nodes(const KindSet& stops, bool at_statements) {
  while (!at(K::EOF_) && !at_any(stops) && !(at_statements && at_statement_start())) error_node();
}

// Since lookahead skips trivia, "quilm . Define" with spaces still matches a member "define".
bool Parser::at_quilm_member(std::initializer_list<std::string_view> members) const {
  if (!at_word("quilm") || lookahead(1).kind != K::DOT) return false;
  Peek member = lookahead(2);
  if (member.kind != K::IDENT) return false;
  for (std::string_view m : members) {
    if (equals_ignoring_ascii_case(member.text, m)) return true;
  }
  return false;
}

// A refused entry records the depth message and leaves depth_ unchanged.
bool Parser::enter_nesting() {
  if (depth_ >= kMaxExpressionDepth) {
    error(kDepthMessage);
    return false;
  }
  ++depth_;
  return true;
}

void Parser::report_leftover() {
  // An ERROR lexeme reports itself when it is bumped, and a production that stopped here has
  // reported already: one message per place is enough to show where the file stops being read.
  if (at(K::ERROR)) return;
  // Any earlier error starting at this offset is taken to have reported here already.
  for (const ParseError& e : errors_) {
    if (e.range.start == offset_) return;
  }
  error_expected(K::EOF_);
}

void Parser::parse_file() {
  start_node(K::FILE);
  skip_trivia();
  // Defines and externs may come any number of times, before or after the one SELECT, WITH or
  // VALUES statement. Anything else after that statement ends the loop.
  bool statement_seen = false;
  while (!at(K::EOF_)) {
    if (at_define()) {
      parse_define();
      skip_trivia();
    } else if (at_extern()) {
      parse_extern();
      skip_trivia();
    } else if (at_any({K::SELECT_KW, K::WITH_KW}) && !statement_seen) {
      parse_select_stmt();
      statement_seen = true;
      skip_trivia();
    } else if (at(K::VALUES_KW) && !statement_seen) {
      parse_values();
      statement_seen = true;
      skip_trivia();
    } else if (statement_seen) {
      report_leftover();
      break;
    } else {
      error("Expected quilm.define or SELECT statement");
      // Recovery keeps trivia as plain tokens and wraps everything else in ERROR nodes until a
      // statement can start.
      while (!at(K::EOF_) && !at_statement_start()) {
        if (is_trivia(current())) {
          bump();
        } else {
          error_node();
        }
      }
    }
  }
  // Whatever follows the statement stays in the tree as plain tokens (report_leftover said so).
  while (index_ < lexeme_count_) bump();
  finish_node();
}

// Rvalue-qualified because it moves the builder and the errors out, so a Parser runs once.
Parse Parser::run() && {
  parse_file();
  return Parse{std::move(builder_).finish(), std::move(errors_), std::move(kept_messages_)};
}

Parse parse_source(std::string_view text, const std::function<void()>& poll) {
  return Parser(text, poll).run();
}

Parse parse_source(std::shared_ptr<const std::string> text, const std::function<void()>& poll) {
  return Parser(std::move(text), poll).run();
}

std::string dump_syntax(const syntax::Node& node, bool trivia) {
  syntax::DumpOptions options;
  options.kind_name = raw_kind_name;
  if (!trivia) {
    // With trivia off, white space and comment tokens are hidden from the dump.
    options.hide_token = [](syntax::RawKind k) { return is_trivia(static_cast<SyntaxKind>(k)); };
  }
  return syntax::dump_tree(node, options);
}

}  // namespace quilm::parser
