#include "core/seed_infer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace quilm::core {
namespace {

using types::SqlType;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Exactly `width` ASCII digits with a value in [lo, hi].
bool number_in(std::string_view s, std::size_t width, int lo, int hi) {
  if (s.size() != width || !all_digits(s)) return false;
  int value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value >= lo && value <= hi;
}

bool is_integer(std::string_view s) {
  std::string_view digits = s.starts_with('+') || s.starts_with('-') ? s.substr(1) : s;
  if (!all_digits(digits)) return false;
  std::int64_t value = 0;
  const char* begin = s.data() + (s.starts_with('+') ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// The text form of a 64-bit float: digits with an optional fraction (or a fraction alone), an
// optional exponent, an optional sign; or inf, infinity, nan in any case.
bool is_double(std::string_view s) {
  if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity") || ascii_iequals(s, "nan"))
    return true;
  std::size_t i = 0, whole = 0, fraction = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++whole;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++fraction;
  }
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

// DECIMAL(p, s) when every value is digits with at most one point and some value has a
// fraction; DOUBLE when such a type would be too wide; nothing when the rule does not apply.
std::optional<SqlType> decimal_rule(const std::vector<std::string_view>& trimmed) {
  std::size_t max_whole = 0, max_fraction = 0;
  for (std::string_view v : trimmed) {
    std::string_view digits = v.starts_with('-') ? v.substr(1) : v;
    if (digits.empty() || std::count(digits.begin(), digits.end(), '.') > 1) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return is_digit(c) || c == '.'; }))
      return std::nullopt;
    std::size_t point = digits.find('.');
    std::size_t whole = point == std::string_view::npos ? digits.size() : point;
    std::size_t fraction = point == std::string_view::npos ? 0 : digits.size() - point - 1;
    max_whole = std::max(max_whole, whole);
    max_fraction = std::max(max_fraction, fraction);
  }
  if (max_fraction == 0) return std::nullopt;
  std::size_t precision = max_whole + max_fraction;
  if (max_fraction <= 4 && precision <= 18)
    return SqlType::decimal(static_cast<std::uint8_t>(precision),
                            static_cast<std::uint8_t>(max_fraction));
  return SqlType{SqlType::Double{}};
}

template <class Pred>
bool every(const std::vector<std::string_view>& values, Pred pred) {
  return std::all_of(values.begin(), values.end(), pred);
}

}  // namespace

bool is_date_value(std::string_view text) {
  std::size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos)
    return false;
  return number_in(text.substr(0, first), 4, 1000, 9999) &&
         number_in(text.substr(first + 1, second - first - 1), 2, 1, 12) &&
         number_in(text.substr(second + 1), 2, 1, 31);
}

bool is_timestamp_value(std::string_view text) {
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos || !is_date_value(text.substr(0, space))) return false;
  std::string_view time = text.substr(space + 1);
  std::size_t point = time.find('.');
  std::string_view clock = time.substr(0, point);
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return false;
  if (!number_in(clock.substr(0, 2), 2, 0, 23) || !number_in(clock.substr(3, 2), 2, 0, 59) ||
      !number_in(clock.substr(6, 2), 2, 0, 59))
    return false;
  return point == std::string_view::npos || all_digits(time.substr(point + 1));
}

SqlType infer_column_type(const std::vector<std::string_view>& values) {
  if (values.empty()) return SqlType::Text{};
  if (every(values, [](std::string_view v) {
        std::string lower = unicode_lower(v);
        return lower == "true" || lower == "false";
      }))
    return SqlType::Boolean{};
  std::vector<std::string_view> trimmed;
  trimmed.reserve(values.size());
  for (std::string_view v : values) trimmed.push_back(trim_unicode(v));
  if (every(trimmed, is_date_value)) return SqlType::Date{};
  if (every(trimmed, is_timestamp_value)) return SqlType::timestamp(false);
  if (every(trimmed, is_integer)) return SqlType::Integer{};
  if (std::optional<SqlType> decimal = decimal_rule(trimmed)) return *decimal;
  if (every(trimmed, is_double)) return SqlType::Double{};
  return SqlType::Text{};
}

SeedColumn infer_column_from_rows(const std::string& header, std::size_t index,
                                  const std::vector<CsvRow>& rows, std::size_t row_count) {
  std::vector<std::string_view> values;
  for (std::size_t r = 0; r < row_count && r < rows.size(); ++r)
    if (index < rows[r].size() && rows[r][index]) values.push_back(*rows[r][index]);
  return SeedColumn{header, infer_column_type(values)};
}

std::vector<SeedColumn> infer_csv_column_types(const std::vector<std::string>& headers,
                                               const std::vector<CsvRow>& rows,
                                               std::optional<std::size_t> limit) {
  std::size_t row_count = limit ? std::min(*limit, rows.size()) : rows.size();
  std::vector<SeedColumn> columns;
  for (std::size_t i = 0; i < headers.size(); ++i)
    columns.push_back(infer_column_from_rows(headers[i], i, rows, row_count));
  return columns;
}

std::vector<SeedColumn> infer_csv_columns(const std::filesystem::path& path) {
  auto table = read_seed_csv(path);
  if (!table) return {};
  return infer_csv_column_types(table.value().headers, table.value().good_rows(),
                                kInferenceRowLimit);
}

}  // namespace quilm::core
