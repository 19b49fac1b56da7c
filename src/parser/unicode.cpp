/*
 * Implements the Unicode helpers on ICU. decode_utf8 reads one character at a byte offset, and the
 * trimming and printing helpers walk a string by calling it repeatedly, advancing by the returned
 * length. The property tests and the upper-case comparison answer ASCII inline and call ICU only
 * from 0x80 up.
 */
#include "parser/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quilm::parser {

// Requires pos < text.size(), since the first byte is read unchecked; later bytes are bounded by
// avail. E.g. C3 A9 gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9.
DecodedChar decode_utf8(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  std::size_t avail = text.size() - pos;
  unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};
  const DecodedChar invalid{0xFFFD, 1, false};
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && s[i] >= lo && s[i] <= hi;
  };
  // Lead bytes C0 and C1 fall through to invalid, as they could only encode overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return invalid;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 excludes overlong forms, ED excludes surrogates.
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return invalid;
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)), 3,
            true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 needs a second byte of at least 90 to exclude overlong forms, and F4 one of at most 8F to
    // stay within U+10FFFF.
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return invalid;
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) |
                                  ((s[2] & 0x3F) << 6) | (s[3] & 0x3F)),
            4, true};
  }
  return invalid;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alphabetic(char32_t cp) {
  // OR-ing 0x20 folds upper-case ASCII onto lower case, e.g. 'A' (0x41) becomes 'a' (0x61).
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_isUAlphabetic(static_cast<UChar32>(cp));
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string to_upper_full(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool upper_case_equals(std::string_view word, std::string_view upper) {
  // An ASCII prefix maps byte for byte, so a mismatch there settles it without decoding the rest.
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    // At the first non-ASCII byte the whole word is upper-cased by ICU, e.g. "straße" becomes
    // "STRASSE"; `upper` is compared unchanged, so it must already be upper case.
    if (static_cast<unsigned char>(c) >= 0x80) return to_upper_full(word) == upper;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (i >= upper.size() || c != upper[i]) return false;
  }
  return word.size() == upper.size();
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t pos = 0;
  std::size_t first = text.size();
  std::size_t last = 0;  // end of the last character that is not white space
  while (pos < text.size()) {
    DecodedChar c = decode_utf8(text, pos);
    if (!c.valid || !is_white_space(c.cp)) {
      if (first == text.size()) first = pos;
      last = pos + c.len;
    }
    pos += c.len;
  }
  // Empty or all-white input yields an empty view at the end of text; invalid bytes count as
  // content and are never trimmed. E.g. " a b " gives first 1, last 4, so "a b".
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, last - first);
}

std::string printable_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    DecodedChar c = decode_utf8(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.len));
    } else {
      // Each invalid byte becomes its own U+FFFD, e.g. "a\xFFb" gives "a", U+FFFD, "b".
      out += "\xEF\xBF\xBD";
    }
    pos += c.len;
  }
  return out;
}

}  // namespace quilm::parser
