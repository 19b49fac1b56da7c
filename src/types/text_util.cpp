/*
 * Implements the shared text helpers, mostly on ICU. Trimming and space search decode UTF-8 one
 * code point at a time with U8_NEXT or U8_PREV and test each with u_isUWhiteSpace. Case mapping
 * streams UTF-8 through ICU's CaseMap into a std::string. The bracket splitter and the ASCII
 * mappers work byte by byte. Every length handed to ICU goes through length_of first.
 */
#include "types/text_util.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quilm::types {

namespace {

// U8_NEXT and U8_PREV yield a negative code point for ill-formed bytes. The sign check makes those
// count as non-space.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::int32_t length_of(std::string_view text) {
  // ICU counts in int32_t; longer texts are not type texts or names this library reads, and
  // clamping keeps the scans within bounds.
  return text.size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(text.size());
}

// If ICU reports a failure, the input is returned unchanged rather than any partial output.
template <class Mapper>
std::string map_case(std::string_view text, Mapper mapper) {
  std::string out;
  // Only a starting size: mappings such as ß to SS can make the output longer, and the sink keeps
  // appending past it.
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  mapper(icu::StringPiece(text.data(), length_of(text)), sink, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t len = length_of(text);
  std::int32_t i = 0;
  // i moves by whole code points only, so the returned view starts on a character boundary.
  while (i < len) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    if (!is_space(c)) break;
    i = next;
  }
  return text.substr(static_cast<std::size_t>(i));
}

std::string_view trim_unicode(std::string_view text) {
  // Trimming the front first means an all-space text is already empty, and the backward scan stops
  // at the first kept character.
  text = trim_unicode_start(text);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t end = length_of(text);
  // U8_PREV moves prev back to the first byte of the preceding character, so end always sits on a
  // character boundary.
  while (end > 0) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (!is_space(c)) break;
    end = prev;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::size_t find_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t len = length_of(text);
  for (std::int32_t i = 0; i < len;) {
    // Saves the code point's first byte before U8_NEXT advances i, so the returned offset points
    // at the start of the space character.
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (is_space(c)) return static_cast<std::size_t>(start);
  }
  return std::string_view::npos;
}

std::string unicode_upper(std::string_view text) {
  return map_case(text, [](icu::StringPiece in, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper("", 0, in, sink, nullptr, status);
  });
}

std::string unicode_lower(std::string_view text) {
  return map_case(text, [](icu::StringPiece in, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToLower("", 0, in, sink, nullptr, status);
  });
}

std::vector<std::string_view> split_outside_brackets(std::string_view text, char separator,
                                                     std::string_view openers,
                                                     std::string_view closers) {
  std::vector<std::string_view> pieces;
  // Signed so that stray closers can push it below zero. A separator at negative depth does not
  // split, and a later opener raises the depth back.
  long depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Openers and closers are tested before the separator, so a separator character listed among
    // them never splits.
    if (openers.find(c) != std::string_view::npos) {
      ++depth;
    } else if (closers.find(c) != std::string_view::npos) {
      --depth;
    } else if (c == separator && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is pushed unconditionally, so n separators at depth zero give n+1 pieces,
  // including empty ones between adjacent separators.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multibyte UTF-8 sequences are all 0x80 or above, so they never fall in a-z and pass
    // through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace quilm::types
