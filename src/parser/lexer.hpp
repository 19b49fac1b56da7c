// The lexer: cuts a file's text into lexemes that cover it without gaps, trivia included. It never
// fails: a run of characters that start no lexeme becomes one ERROR lexeme.
//
// The text is bytes. Valid UTF-8 is read as characters; an invalid byte is read as a character of
// its own that is neither white space nor a letter: outside strings and comments it is part of an
// ERROR lexeme, inside them it is consumed like any other character. A valid multi-byte
// character is never split.
#pragma once

#include "parser/syntax_kind.hpp"
#include "syntax/tree.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace quilm::parser {

struct Lexeme {
  std::uint32_t len;  // bytes, at least 1; the offset is the sum of the lengths before it
  SyntaxKind kind;
  friend bool operator==(const Lexeme&, const Lexeme&) = default;
};

// Texts must be shorter than 4 GiB (offsets are 32-bit throughout the system).
std::vector<Lexeme> tokenize(std::string_view text);
// The same into `out`, replacing what it held and reusing its capacity.
void tokenize_into(std::string_view text, std::vector<Lexeme>& out);
// The same as two arrays, the layout of a syntax tree's tokens: each lexeme's start and raw kind
// (every kind fits in a byte), and after the last one the text's length.
void tokenize_into(std::string_view text, std::vector<std::uint32_t>& starts,
                   std::vector<std::uint8_t>& kinds);

// The keyword kind (SELECT_KW .. EXTRACT_KW) of an upper-cased word, or IDENT.
SyntaxKind keyword_kind(std::string_view upper);

}  // namespace quilm::parser
