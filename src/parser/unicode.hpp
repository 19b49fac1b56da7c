// The few Unicode services the lexer and the fence scanner need: UTF-8 decoding that tolerates
// invalid bytes, the White_Space, Alphabetic and Numeric properties, and full upper-casing.
// ASCII takes a table-driven fast path; everything else goes to ICU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quilm::parser {

// One character decoded at a byte position. Invalid UTF-8 (a stray continuation byte, a truncated
// or overlong sequence, a surrogate, a value above U+10FFFF) decodes as a single invalid byte, so a
// scan always makes progress and never splits a valid multi-byte character.
struct DecodedChar {
  char32_t cp;
  std::uint32_t len;
  bool valid;
};
DecodedChar decode_utf8(std::string_view text, std::size_t pos);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
// General categories Nd, Nl and No.
bool is_numeric(char32_t cp);

// Full (locale-independent) upper-case mapping of valid UTF-8, e.g. "ß" becomes "SS".
std::string to_upper_full(std::string_view text);

// Whether the full upper-case mapping of `word` is `upper` (ASCII words need no allocation).
bool upper_case_equals(std::string_view word, std::string_view upper);

// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Text of a lexeme fit for a message: invalid bytes become U+FFFD so the message is valid UTF-8.
std::string printable_text(std::string_view text);

}  // namespace quilm::parser
