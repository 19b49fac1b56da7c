/*
 * Resolves scalars by the core schema. Word recognizers for null, booleans, integers and floats
 * are tried in that order by resolve_plain. resolve_scalar first applies `!!str`, the bare `!` tag
 * or a core tag, and hands only untagged or locally tagged plain scalars to resolve_plain.
 * Integers parse through from_chars on the unsigned magnitude, with the sign applied afterwards.
 * Number::text formats resolved numbers for error messages.
 */
#include "yaml/scalar.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "yaml/document.hpp"

namespace quilm::yaml {
namespace {

// Empty text is false, so a bare sign or `0x` with no digits is never a number.
bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

// Overflow fails too: from_chars reports result_out_of_range, so a decimal beyond 64 bits gives
// nullopt and resolve_plain then tries it as a float.
std::optional<std::uint64_t> parse_radix(std::string_view digits, int base) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string Number::text() const {
  if (auto* u = std::get_if<std::uint64_t>(&value)) return std::to_string(*u);
  if (auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  double d = std::get<double>(value);
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buffer[400];
  // Fixed notation avoids exponents: `1e5` resolves to 100000.0 and prints "100000", which becomes
  // "100000.0" below.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  std::string out(buffer, ec == std::errc() ? end : buffer);
  // Integral doubles print with no point; ".0" keeps them recognizable as floating point in
  // messages.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

bool is_null_word(std::string_view text) {
  // The empty text is included, so an empty plain scalar resolves to Null.
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> bool_word(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

std::optional<Number> integer_word(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  std::optional<std::uint64_t> magnitude;
  // The size check needs at least one digit after the prefix; `0x` alone fails the decimal path
  // because of the `x`.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
    std::string_view digits = rest.substr(2);
    int base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
    bool (*pred)(char) = base == 16 ? is_hex : base == 8 ? is_oct : is_bin;
    if (!all_of(digits, pred)) return std::nullopt;
    magnitude = parse_radix(digits, base);
  } else {
    if (!all_of(rest, is_digit)) return std::nullopt;
    // Leading zeros are refused, so `010` ends up as text, as the record tests expect.
    if (rest.size() > 1 && rest[0] == '0') return std::nullopt;  // 010 is not a number
    magnitude = parse_radix(rest, 10);
  }
  if (!magnitude) return std::nullopt;
  // `-0` comes back as unsigned 0, and every non-negative value stays uint64, which is the only
  // alternative Read<std::uint32_t> accepts.
  if (!negative || *magnitude == 0) return Number{*magnitude};
  // 2^63 cannot be negated as int64, so that magnitude maps directly to the minimum:
  // `-9223372036854775808` gives int64 min, while `-9223372036854775809` gives nullopt.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (*magnitude > kMinMagnitude) return std::nullopt;
  if (*magnitude == kMinMagnitude) return Number{std::numeric_limits<std::int64_t>::min()};
  return Number{-static_cast<std::int64_t>(*magnitude)};
}

std::optional<double> float_word(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  // This compares the whole text, not `rest`, so a signed `.nan` is not a float.
  if (text == ".nan" || text == ".NaN" || text == ".NAN")
    return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits*] | . digits, then an optional exponent.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i, ++int_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on one side of the point, so `.` and `e5` are rejected.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++exp_digits;
    // An exponent marker needs digits, so `1e` and `1e+` are rejected.
    if (exp_digits == 0) return std::nullopt;
  }
  // Any leftover character, as in `1.5x`, makes the text a non-float.
  if (i != rest.size()) return std::nullopt;
  double value = 0;
  // Parsing `rest` without its sign avoids the `+` that from_chars does not accept; the sign is
  // applied at the end.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (end != rest.data() + rest.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it overflows or underflows.
    std::size_t e = rest.find_first_of("eE");
    std::string_view whole = rest.substr(0, std::min(rest.find('.'), e));
    // With an exponent, the exponent's sign decides: `1e400` becomes infinity and `1e-400` becomes
    // 0.0. Without one, any nonzero digit before the point means overflow.
    bool big = e == std::string_view::npos ? whole.find_first_not_of('0') != std::string_view::npos
                                           : !rest.substr(e + 1).starts_with('-');
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

namespace {

ScalarValue resolve_plain(std::string_view text) {
  // Null words are tested first, so `` and `~` never reach the number checks; booleans come before
  // integers.
  if (is_null_word(text)) return Null{};
  if (auto b = bool_word(text)) return *b;
  if (auto n = integer_word(text)) return *n;
  // A run of digits with a leading zero is text, not a float.
  std::string_view unsigned_text = text.substr(text.starts_with('+') || text.starts_with('-'));
  bool leading_zero =
      unsigned_text.size() > 1 && unsigned_text[0] == '0' && all_of(unsigned_text, is_digit);
  if (!leading_zero)
    if (auto f = float_word(text)) return Number{*f};
  return std::string(text);
}

}  // namespace

ScalarValue resolve_scalar(const Node& node) {
  const std::string& text = node.text();
  const std::string& tag = node.tag();
  ScalarStyle style = node.style();
  // `!!str` or the bare `!` tag forces text whatever the style.
  if (tag == kTagStr || tag == "!") return text;
  // Core tags take effect only on plain and literal scalars; quoted or folded ones with a core tag
  // return text at the style check below.
  bool tag_applies = style == ScalarStyle::Plain || style == ScalarStyle::Literal;
  // A `!!null` scalar whose text is not a null word, such as `!!null x`, falls through and is
  // returned as text by the prefix check below.
  if (tag_applies && tag == kTagNull && is_null_word(text)) return Null{};
  if (tag_applies && tag == kTagBool)
    if (auto b = bool_word(text)) return *b;
  if (tag_applies && tag == kTagInt)
    if (auto n = integer_word(text)) return *n;
  if (tag_applies && tag == kTagFloat) {
    if (auto f = float_word(text)) return Number{*f};
    // `!!float` also accepts integer words, so `!!float 0x10` yields the unsigned 16.
    if (auto n = integer_word(text)) return *n;
  }
  // Plain scalars with a local tag such as `!week` still go through the core schema, but any other
  // `tag:yaml.org,2002:` tag keeps the text.
  if (style != ScalarStyle::Plain || tag.starts_with("tag:yaml.org,2002:")) return text;
  return resolve_plain(text);
}

}  // namespace quilm::yaml
