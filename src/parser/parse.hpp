// The entry point of the SQL-dialect parser: text in, a lossless syntax tree and its errors out.
// Parsing never fails and never stops early; every problem becomes a ParseError.
#pragma once

#include "syntax/cursor.hpp"
#include "syntax/tree.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::parser {

// Byte offsets [start, end) into a file's text.
struct TextSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  TextSpan() = default;
  // start > end is an invariant failure (std::logic_error "assertion failed: start.raw <=
  // end.raw").
  TextSpan(std::uint32_t start, std::uint32_t end);
  std::uint32_t len() const { return end - start; }
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// A message text that lives as long as the program: only a string literal makes one.
class StaticText {
 public:
  template <std::size_t N>
  consteval StaticText(const char (&text)[N]) : text_(text) {}  // NOLINT: literals convert
  const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// One problem found by the parser, in 24 bytes and no allocation: a file of a million errors
// holds no million texts. The message is formed when asked for (Parse::message), from the form:
// one of the parser's fixed texts, "Expected {}, found {}" over two syntax kinds, "Unexpected
// character: '{}'" over the lexeme the range covers, or, rarely, a text the Parse keeps.
struct ParseError {
  enum class Form : std::uint8_t { Fixed, ExpectedFound, UnexpectedCharacter, Kept };

  TextSpan range;
  union {
    const char* fixed;       // Form::Fixed
    std::uint32_t kept;      // Form::Kept: index into Parse::kept_messages
    std::uint16_t kinds[2];  // Form::ExpectedFound: expected and found, raw SyntaxKinds; expected
                             // UINT16_MAX reads "expression"
  };
  Form form = Form::Fixed;

  ParseError(StaticText text, TextSpan range) : range(range), fixed(text.c_str()) {}
  static ParseError expected_found(std::uint16_t expected, std::uint16_t found, TextSpan range);
  static ParseError unexpected_character(TextSpan range);
  static ParseError kept_message(std::uint32_t index, TextSpan range);

  friend bool operator==(const ParseError& a, const ParseError& b);
};
static_assert(sizeof(ParseError) <= 24);

struct Parse {
  syntax::TreePtr tree;            // root kind FILE; its text is the parsed text
  std::vector<ParseError> errors;  // in the order found, which is not always text order
  // The few messages no form describes (they name words of the text), for Form::Kept.
  std::vector<std::string> kept_messages;

  syntax::Node root() const { return syntax::Node::root(tree); }
  // The text of an error of this parse, exactly as the parser words it.
  std::string message(const ParseError& error) const;
  // Structural equality of the trees and equality of the errors (early cut-off of queries).
  friend bool operator==(const Parse& a, const Parse& b) {
    return syntax::same_tree(a.tree, b.tree) && a.errors == b.errors &&
           a.kept_messages == b.kept_messages;
  }
};

// Deterministic and thread-safe; the tree can be read from any thread. Texts must be shorter than
// 4 GiB. `poll`, when set, is called after every 64K lexemes parsed; an exception it throws
// abandons the parse (a caller that must give up a long parse at once lets it throw).
Parse parse_source(std::string_view text, const std::function<void()>& poll = {});
// The same over a text the tree keeps alive instead of copying (a file's text is then held once).
Parse parse_source(std::shared_ptr<const std::string> text,
                   const std::function<void()>& poll = {});

// Indented kind/text dump of a subtree; `trivia` false leaves white space and comments out.
std::string dump_syntax(const syntax::Node& node, bool trivia = true);

}  // namespace quilm::parser
