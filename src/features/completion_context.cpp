/*
 * Works out what the cursor is completing by scanning backward over the text before it. The scan
 * uses a backward UTF-8 decoder and helpers that trim trailing white space, find the identifier
 * run that ends the text, and find the last occurrence of a byte or a string. completion_context
 * runs six tests in a fixed order and returns the first that matches. The tests share nothing but
 * the prefix, so each request is independent.
 */
#include "features/completion_context.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace quilm::features {
namespace {

// The character that ends at byte `end` (> 0): a whole valid sequence, else the last byte alone.
DecodedChar char_before(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes (10xxxxxx) to reach a lead byte. For "é" (two
  // bytes, end 2), start moves from 1 to 0, the decode gives len 2, and 0 + 2 == end, so the whole
  // character is returned.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  const DecodedChar decoded = decode_utf8(text, start);
  if (decoded.valid && start + decoded.len == end) return decoded;
  return decode_utf8(text, end - 1);
}

bool is_identifier_char(const DecodedChar& c) {
  return c.valid && (c.cp == '_' || is_alphabetic(c.cp) || is_numeric(c.cp));
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const DecodedChar c = char_before(text, end);
    // Invalid bytes stop the trim as well as non-space characters, so only decoded white space is
    // removed.
    if (!c.valid || !is_white_space(c.cp)) break;
    end -= c.len;
  }
  return text.substr(0, end);
}

// Where the run of identifier characters that ends the text starts.
std::size_t identifier_run_start(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    const DecodedChar c = char_before(text, start);
    // The run stops at the first character that is not a letter, digit or '_', so for "a.bc" the
    // start is 2.
    if (!is_identifier_char(c)) break;
    start -= c.len;
  }
  return start;
}

// Backward searches by the C library's byte search: the text before the cursor may be a select
// list of many megabytes, searched on every request.
std::size_t last_byte(std::string_view text, char c, std::size_t end) {
  const void* hit = memrchr(text.data(), c, std::min(end, text.size()));
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
             : std::string_view::npos;
}

// Where the last occurrence of `needle` (not empty) starts.
std::size_t last_occurrence(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  // `end` is an exclusive bound for the byte search, so the last candidate start is size − needle
  // size. For "ref(x) ref(" with "ref(", the first search covers bytes 0..7 and its hit at 7
  // matches.
  for (std::size_t end = text.size() - needle.size() + 1; end > 0;) {
    const std::size_t at = last_byte(text, needle.front(), end);
    if (at == std::string_view::npos || text.substr(at).starts_with(needle)) return at;
    // After a failed match, the search goes on below that hit.
    end = at;
  }
  return std::string_view::npos;
}

bool ends_with_ascii_word(std::string_view text, std::string_view upper_word) {
  return text.size() >= upper_word.size() &&
         ascii_upper(text.substr(text.size() - upper_word.size())) == upper_word;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8(text, pos);
    const bool space = c.valid && is_white_space(c.cp);
    // A word starts wherever a non-space follows a space or the beginning; invalid bytes count as
    // word characters.
    if (!space && !in_word) ++words;
    in_word = !space;
    pos += c.len;
  }
  return words;
}

// Test 1: `quilm.functions.f(...) PASSING param AS (` with the cursor inside that parenthesis.
std::optional<CompletionContext> passing_body(std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  // The innermost unclosed parenthesis, from paren to paren: each search goes on below the last
  // hit of its own character, so the text is read once.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t depth = 0;
  std::size_t paren = kNone;
  std::size_t open = last_byte(prefix, '(', prefix.size());
  std::size_t close = last_byte(prefix, ')', prefix.size());
  // Trace for "a AS (g(b) c": open 7, close 9 gives depth 1. Close then finds none, so depth drops
  // to 0 and open moves to 5. Depth 0 there, so paren is 5, the AS parenthesis.
  while (open != kNone) {
    if (close != kNone && close > open) {
      ++depth;
      close = last_byte(prefix, ')', close);
    } else if (depth == 0) {
      paren = open;
      break;
    } else {
      --depth;
      open = last_byte(prefix, '(', open);
    }
  }
  if (paren == kNone) return std::nullopt;
  const std::string_view before = trim_end(prefix.substr(0, paren));
  // AS is matched as a suffix in any ASCII case, then the identifier before it is the parameter,
  // and PASSING must come before that.
  if (!ends_with_ascii_word(before, "AS")) return std::nullopt;
  const std::string_view rest = trim_end(before.substr(0, before.size() - 2));
  const std::size_t param_start = identifier_run_start(rest);
  if (param_start == rest.size()) return std::nullopt;
  if (!ends_with_ascii_word(trim_end(rest.substr(0, param_start)), "PASSING")) return std::nullopt;
  constexpr std::string_view kFunctions = "quilm.functions.";
  // The function is taken from the last "quilm.functions." anywhere in the prefix, not from the
  // one this PASSING belongs to.
  const std::size_t call = last_occurrence(prefix, kFunctions);
  if (call == std::string_view::npos) return std::nullopt;
  std::size_t end = call + kFunctions.size();
  while (end < prefix.size()) {
    const DecodedChar c = decode_utf8(prefix, end);
    if (!is_identifier_char(c) && c.cp != '.') break;
    end += c.len;
  }
  std::string_view run = prefix.substr(call + kFunctions.size(), end - call - kFunctions.size());
  // Only the first segment is kept: "quilm.functions.top.v2" gives "top".
  run = run.substr(0, run.find('.'));
  return context::Passing{std::string(run), std::string(rest.substr(param_start))};
}

// Test 2: a word of ASCII letters, digits, '.' and '_' before the cursor that starts "quilm.".
bool in_quilm_path(std::string_view prefix) {
  std::size_t start = prefix.size();
  while (start > 0) {
    const char c = prefix[start - 1];
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_';
    if (!word) break;
    --start;
  }
  const std::string_view word = prefix.substr(start);
  // "quilm.models.a" passes, "quilm" is too short, and "quilm.fn.x" is excluded. The word scan is
  // ASCII only, so a non-ASCII byte ends it.
  return word.size() >= 6 && word.starts_with("quilm.") && !word.substr(6).starts_with("fn.");
}

// Tests 3 and 4: inside the quoted argument of `call` ("source(" or "ref(").
bool in_call_argument(std::string_view prefix, std::string_view call) {
  // Only the last, case-sensitive occurrence of the call is examined.
  const std::size_t at = last_occurrence(prefix, call);
  if (at == std::string_view::npos) return false;
  const std::string_view tail = prefix.substr(at);
  // Exactly one quote of either kind.
  const std::size_t single = tail.find('\'');
  const std::size_t double_quote = tail.find('"');
  // A tail with both quote kinds, or with neither, is rejected.
  if ((single == std::string_view::npos) == (double_quote == std::string_view::npos)) return false;
  const char quote = single != std::string_view::npos ? '\'' : '"';
  const std::size_t first = std::min(single, double_quote);
  // The argument is open only while its quote is unclosed and no ')' follows. `source('raw.ord`
  // matches, `source('raw.orders')` does not.
  return tail.find(quote, first + 1) == std::string_view::npos &&
         tail.find(')') == std::string_view::npos;
}

// Test 5: `qualifier.` and perhaps the start of a name.
std::optional<CompletionContext> qualifier(std::string_view prefix) {
  const std::size_t dot = last_byte(prefix, '.', prefix.size());
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view typed = prefix.substr(dot + 1);
  // Everything after the last dot must be identifier characters, so "t.a b" is not a qualifier.
  for (std::size_t pos = 0; pos < typed.size();) {
    const DecodedChar c = decode_utf8(typed, pos);
    if (!is_identifier_char(c)) return std::nullopt;
    pos += c.len;
  }
  // Trimming allows white space between the qualifier and the dot, as in "t .".
  const std::string_view before = trim_end(prefix.substr(0, dot));
  const std::string_view name = before.substr(identifier_run_start(before));
  if (name.empty()) return std::nullopt;
  const DecodedChar first = decode_utf8(name, 0);
  // A leading digit is rejected, so "1.5" is not read as a qualifier.
  if (first.cp != '_' && !is_alphabetic(first.cp)) return std::nullopt;  // a letter or '_'
  if (ascii_lower(name) == "quilm") {
    const std::string lowered = unicode_lower(typed);
    // "quilm.source…" and "quilm.ref…" in any case fall through to the clause test.
    if (lowered.starts_with("source") || lowered.starts_with("ref")) return std::nullopt;
  }
  return context::Qualifier{std::string(name)};
}

// Test 6: a select list, or a table after FROM or JOIN.
CompletionContext clause_context(std::string_view prefix) {
  const std::string_view trimmed = trim_end(prefix);
  if (const std::size_t select = last_occurrence(trimmed, "SELECT"); select != std::string_view::npos) {
    // These matches are case-sensitive: an upper-case SELECT with no upper-case FROM after it
    // makes a select list.
    if (trimmed.substr(select).find("FROM") == std::string_view::npos) return context::SelectList{};
  }
  const std::string upper = unicode_upper(trimmed);
  const std::size_t from = upper.rfind("FROM");
  const std::size_t join = upper.rfind("JOIN");
  if (from == std::string::npos && join == std::string::npos) return context::Nothing{};
  const std::size_t keyword = from == std::string::npos   ? join
                              : join == std::string::npos ? from
                                                          : std::max(from, join);
  // The text is upper-cased here, so FROM and JOIN match in any case; keyword + 4 skips the
  // keyword itself.
  const std::string_view rest = trim_unicode(std::string_view(upper).substr(keyword + 4));
  if (rest.empty()) return context::TableName{};
  static constexpr std::array<std::string_view, 14> kClauseWords = {
      "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION", "ON",
      "USING", "INNER", "LEFT",   "RIGHT", "FULL",  "CROSS", "SELECT"};
  for (std::string_view word : kClauseWords) {
    if (rest.find(word) != std::string_view::npos) return context::Nothing{};
  }
  // One word is a table name still being typed, as in "FROM ord". Two words, as in "FROM orders
  // o", give Nothing.
  return count_words(rest) < 2 ? CompletionContext(context::TableName{})
                               : CompletionContext(context::Nothing{});
}

}  // namespace

CompletionContext completion_context(std::string_view text, std::size_t offset) {
  // An offset past the end takes the whole text.
  const std::string_view prefix = text.substr(0, std::min(offset, text.size()));
  // The order decides overlaps: inside "PASSING p AS (t." the qualifier test would also match, but
  // the PASSING body wins.
  if (std::optional<CompletionContext> passing = passing_body(prefix)) return std::move(*passing);
  if (in_quilm_path(prefix)) return context::QuilmNamespace{};
  if (in_call_argument(prefix, "source(")) return context::SourceArg{};
  if (in_call_argument(prefix, "ref(")) return context::RefArg{};
  if (std::optional<CompletionContext> qualified = qualifier(prefix)) return std::move(*qualified);
  return clause_context(prefix);
}

}  // namespace quilm::features
