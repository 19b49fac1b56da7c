/*
 * Decodes UTF-8 by hand, then validates, repairs and classifies its characters, maps case and
 * trims white space through ICU, and splits and quotes byte strings. decode_at is the one decoder:
 * decode_utf8, is_utf8, lossy_utf8 and printable_text walk a text with it. Case mapping and
 * upper_case_equals take a byte-wise ASCII path and hand any text holding a byte at or above 0x80
 * to ICU whole. The trimming and space search step with ICU's UTF-8 macros over a length clamped
 * to int32_t.
 */
#include "base/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace quilm {

namespace {

// A character decoded at `pos`; when it is ill-formed, `subpart` is the length of the longest start
// of a sequence there that could still have been well formed (at least 1).
struct Decoded {
  DecodedChar c;
  std::uint32_t subpart;
};

// Requires pos < text.size(), as s[0] is read unchecked. The result's char length is 1 for any
// ill-formed sequence, while subpart counts the bytes that still fit one. For "\xE2\x82" at the
// text's end, E2 needs two more bytes, 82 fits, and the end comes next, so subpart is 2.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {{b0, 1, true}, 1};
  const DecodedChar invalid{0xFFFD, 1, false};
  std::uint32_t need = 0;
  char32_t cp = 0;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4); the others are any continuation byte.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong two-byte forms; F5 to FF and
  // stray continuation bytes land in the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {invalid, 1};
  }
  for (std::uint32_t i = 1; i <= need; ++i) {
    // Returns i, the lead byte plus the continuation bytes accepted so far, so a truncated
    // sequence is measured by what was valid of it.
    if (i >= avail || s[i] < lo || s[i] > hi) return {invalid, i};
    cp = (cp << 6) | (s[i] & 0x3F);
    // Only the second byte has a narrowed range; later bytes take any continuation byte.
    lo = 0x80, hi = 0xBF;
  }
  return {{cp, need + 1, true}, need + 1};
}

}  // namespace

// Drops subpart, so callers stepping by len move one byte past each ill-formed lead.
DecodedChar decode_utf8(std::string_view text, std::size_t pos) { return decode_at(text, pos).c; }

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.len;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (d.c.valid) {
      out.append(text.substr(pos, d.c.len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // Stepping by subpart turns a truncated sequence into a single U+FFFD: "\xE2\x82 " becomes one
    // replacement and then the space.
    pos += d.subpart;
  }
  return out;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alphabetic(char32_t cp) {
  // OR-ing 0x20 maps A-Z onto a-z; characters such as '@' and '[' map to '`' and '{', outside the
  // range.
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

// word must upper-case to exactly upper; a non-ASCII byte anywhere sends the whole word through
// unicode_upper, even after a matching prefix.
bool upper_case_equals(std::string_view word, std::string_view upper) {
  // An ASCII prefix maps byte for byte, so a mismatch there settles it without decoding the rest.
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (static_cast<unsigned char>(c) >= 0x80) return unicode_upper(word) == upper;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (i >= upper.size() || c != upper[i]) return false;
  }
  return word.size() == upper.size();
}

std::string printable_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    DecodedChar c = decode_utf8(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // Steps by len, which is 1 when invalid, so unlike lossy_utf8 each bad byte becomes its own
    // U+FFFD: "\xE2\x82" gives two.
    pos += c.len;
  }
  return out;
}

namespace {

bool is_space(UChar32 c) {
  if (c >= 0 && c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // U8_NEXT and U8_PREV yield a negative value for ill-formed bytes; the c >= 0 checks make those
  // count as non-space.
  return c >= 0 && u_isUWhiteSpace(c);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::int32_t length_of(std::string_view text) {
  // ICU counts in int32_t; longer texts are not type texts or names this library reads, and
  // clamping keeps the scans within bounds.
  return text.size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(text.size());
}

template <class Mapper>
std::string map_case(std::string_view text, Mapper mapper) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  mapper(icu::StringPiece(text.data(), length_of(text)), sink, status);
  // On an ICU failure the text comes back unchanged rather than partly mapped.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t len = length_of(text);
  std::int32_t i = 0;
  while (i < len) {
    std::int32_t next = i;
    UChar32 c;
    // next moves past the character, or past the ill-formed bytes, so the loop always advances.
    U8_NEXT(s, next, len, c);
    if (!is_space(c)) break;
    i = next;
  }
  return text.substr(static_cast<std::size_t>(i));
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_unicode_start(text);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t end = length_of(text);
  while (end > 0) {
    std::int32_t prev = end;
    UChar32 c;
    // Steps prev back one character from end, so trailing multi-byte spaces such as U+3000 are
    // removed whole.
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
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (is_space(c)) return static_cast<std::size_t>(start);
  }
  return std::string_view::npos;
}

std::string unicode_upper(std::string_view text) {
  // ASCII letters map to ASCII letters alone, and most texts (keywords, names) are ASCII.
  if (is_ascii(text)) return ascii_upper(text);
  return map_case(text, [](icu::StringPiece in, icu::ByteSink& sink, UErrorCode& status) {
    // The empty locale name selects ICU's root rules and 0 asks for no options; no edit record is
    // kept.
    icu::CaseMap::utf8ToUpper("", 0, in, sink, nullptr, status);
  });
}

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return map_case(text, [](icu::StringPiece in, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToLower("", 0, in, sink, nullptr, status);
  });
}

// Depth counts any opener and any closer without pairing them, so "(]" balances. Only separators
// at depth zero split. "f(a,b),c" with ',' and "()" gives "f(a,b)" and "c". Empty text gives one
// empty piece, and a surplus closer keeps depth negative, so later separators do not split.
std::vector<std::string_view> split_outside_brackets(std::string_view text, char separator,
                                                     std::string_view openers,
                                                     std::string_view closers) {
  std::vector<std::string_view> pieces;
  long depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (openers.find(c) != std::string_view::npos) {
      ++depth;
    } else if (closers.find(c) != std::string_view::npos) {
      --depth;
    } else if (c == separator && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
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

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Folds A-Z alone; the sizes are compared first, so std::equal never reads past b.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace quilm
