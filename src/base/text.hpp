// The system's one set of text helpers: UTF-8 decoding that tolerates invalid bytes, the
// White_Space, Alphabetic and Numeric properties, full Unicode case mapping, trimming, and the
// splitting and ASCII case mapping the type and configuration readers use. ASCII takes a fast
// path; everything else goes to ICU, which no header here exposes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quilm {

// One character decoded at a byte position. Invalid UTF-8 (a stray continuation byte, a truncated
// or overlong sequence, a surrogate, a value above U+10FFFF) decodes as a single invalid byte, so a
// scan always makes progress and never splits a valid multi-byte character.
struct DecodedChar {
  char32_t cp;
  std::uint32_t len;
  bool valid;
};
DecodedChar decode_utf8(std::string_view text, std::size_t pos);

// Whether every byte of `text` belongs to a well-formed character.
bool is_utf8(std::string_view text);

// The text with each ill-formed part replaced by one U+FFFD: the longest start of a sequence that
// could still have been well formed ("\xE0\xA0" before an ASCII byte), else a single byte. For
// names (of files, folders) shown as text.
std::string lossy_utf8(std::string_view text);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
// General categories Nd, Nl and No.
bool is_numeric(char32_t cp);

// Whether the full upper-case mapping of `word` is `upper` (ASCII words need no allocation).
bool upper_case_equals(std::string_view word, std::string_view upper);

// Text of a lexeme fit for a message: invalid bytes become U+FFFD so the message is valid UTF-8.
std::string printable_text(std::string_view text);

// Strips Unicode White_Space characters at both ends. Bytes that are not well-formed UTF-8
// count as non-white-space.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);

// Byte offset of the first Unicode White_Space character, or npos.
std::size_t find_unicode_space(std::string_view text);

// Full (context-free, language-independent) Unicode case mapping; a character may map to
// several (ß becomes SS). Ill-formed UTF-8 bytes are kept as they are.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// Splits at every `separator` that stands outside brackets: each of `openers` raises the depth,
// each of `closers` lowers it. Pieces are not trimmed; an empty text gives one empty piece.
std::vector<std::string_view> split_outside_brackets(std::string_view text, char separator,
                                                     std::string_view openers = {},
                                                     std::string_view closers = {});

// The text in double quotes, with control characters, quotes and backslashes escaped (for
// messages that name a value the user wrote).
std::string quoted(std::string_view text);

// Only a-z / A-Z change.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
// Whether the texts are equal once a-z / A-Z are folded: how unquoted SQL names compare.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace quilm
