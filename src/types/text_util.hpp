// Text helpers shared by the type readers: Unicode white space, full Unicode case mapping and
// ASCII-only case mapping of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::types {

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

// Only a-z / A-Z change.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace quilm::types
