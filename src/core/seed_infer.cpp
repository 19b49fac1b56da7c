/*
 * Infers a SQL type for a CSV column by testing every value against several shapes at once.
 * ColumnTypeTally keeps one flag per candidate type, and each flag stays true only while every
 * value fits. It also keeps the widest whole and fractional digit counts for DECIMAL, and type()
 * picks the first candidate still standing. infer_seed_columns feeds one tally per column straight
 * from scan_seed_csv's callbacks, so no rows are kept; the other helpers run the same tally over
 * rows already parsed.
 */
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
  // The result goes unchecked because all_digits and the fixed width (at most four here) guarantee
  // the parse fits in int.
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value >= lo && value <= hi;
}

bool is_integer(std::string_view s) {
  std::string_view digits = s.starts_with('+') || s.starts_with('-') ? s.substr(1) : s;
  if (!all_digits(digits)) return false;
  std::int64_t value = 0;
  // from_chars accepts a leading minus but not a plus, so only a plus is stepped over;
  // "9223372036854775808" fails as out of range and is therefore not an INTEGER.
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
  // Text with a point but no digit, as in "." or "-.e5", fails.
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    // "1e" is rejected because an exponent mark needs at least one digit after it.
    if (exponent == 0) return false;
  }
  return i == s.size();
}

// The digits of a value the DECIMAL rule accepts: at most one point, an optional leading minus.
struct DecimalShape {
  std::size_t whole = 0, fraction = 0;
};
std::optional<DecimalShape> decimal_shape(std::string_view v) {
  // Only a minus sign is accepted, so "+1.5" fails the DECIMAL shape even though it passes
  // is_double.
  std::string_view digits = v.starts_with('-') ? v.substr(1) : v;
  if (digits.empty() || std::count(digits.begin(), digits.end(), '.') > 1) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return is_digit(c) || c == '.'; }))
    return std::nullopt;
  std::size_t point = digits.find('.');
  // "-12.345" gives whole 2 and fraction 3, while "7." gives whole 1 and fraction 0.
  if (point == std::string_view::npos) return DecimalShape{digits.size(), 0};
  return DecimalShape{point, digits.size() - point - 1};
}

}  // namespace

bool is_date_value(std::string_view text) {
  std::size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos)
    return false;
  // Exactly two dashes split the text, and each part has a fixed width, so "2024-1-05" fails.
  return number_in(text.substr(0, first), 4, 1000, 9999) &&
         number_in(text.substr(first + 1, second - first - 1), 2, 1, 12) &&
         number_in(text.substr(second + 1), 2, 1, 31);
}

bool is_timestamp_value(std::string_view text) {
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos || !is_date_value(text.substr(0, space))) return false;
  std::string_view time = text.substr(space + 1);
  // With no point, substr keeps the whole time as the clock; a point must be followed by at least
  // one digit, so "12:00:00." fails and "12:00:00.5" passes.
  std::size_t point = time.find('.');
  std::string_view clock = time.substr(0, point);
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return false;
  if (!number_in(clock.substr(0, 2), 2, 0, 23) || !number_in(clock.substr(3, 2), 2, 0, 59) ||
      !number_in(clock.substr(6, 2), 2, 0, 59))
    return false;
  return point == std::string_view::npos || all_digits(time.substr(point + 1));
}

void ColumnTypeTally::add(std::string_view value) {
  ++values_;
  if (boolean_) {
    // Booleans are matched case-insensitively on the untrimmed value while the other tests see it
    // trimmed, so " 5" can still count as INTEGER but " true" ends BOOLEAN.
    const std::string lower = unicode_lower(value);
    boolean_ = lower == "true" || lower == "false";
  }
  const std::string_view trimmed = trim_unicode(value);
  // Each flag only goes from true to false, so once a value fails a test no later value can
  // restore it.
  date_ = date_ && is_date_value(trimmed);
  timestamp_ = timestamp_ && is_timestamp_value(trimmed);
  integer_ = integer_ && is_integer(trimmed);
  if (decimal_) {
    // The widest whole part and the widest fraction are tracked separately, so "123.5" and "1.25"
    // give 3 and 2.
    if (const std::optional<DecimalShape> shape = decimal_shape(trimmed)) {
      max_whole_ = std::max(max_whole_, shape->whole);
      max_fraction_ = std::max(max_fraction_, shape->fraction);
    } else {
      decimal_ = false;
    }
  }
  double_ = double_ && is_double(trimmed);
}

SqlType ColumnTypeTally::type() const {
  // A column with no values, for example one whose fields were all empty (callers skip empty
  // fields), is TEXT.
  if (values_ == 0) return SqlType::Text{};
  if (boolean_) return SqlType::Boolean{};
  if (date_) return SqlType::Date{};
  if (timestamp_) return SqlType::timestamp(false);
  if (integer_) return SqlType::Integer{};
  // DECIMAL(p, s) when some value has a fraction; DOUBLE when such a type would be too wide.
  if (decimal_ && max_fraction_ > 0) {
    // With "123.5" and "1.25", precision is 3 + 2 = 5 and scale is 2, giving DECIMAL(5, 2); a
    // scale over 4 or a precision over 18, as from "1.123456", gives DOUBLE.
    const std::size_t precision = max_whole_ + max_fraction_;
    if (max_fraction_ <= 4 && precision <= 18)
      return SqlType::decimal(static_cast<std::uint8_t>(precision),
                              static_cast<std::uint8_t>(max_fraction_));
    return SqlType{SqlType::Double{}};
  }
  // This is reached when no value had a fraction or some value failed DECIMAL, so columns of "5.",
  // "+1.5" or "1e3" end as DOUBLE.
  if (double_) return SqlType::Double{};
  return SqlType::Text{};
}

SqlType infer_column_type(const std::vector<std::string_view>& values) {
  ColumnTypeTally tally;
  for (std::string_view v : values) tally.add(v);
  return tally.type();
}

SeedColumn infer_column_from_rows(const std::string& header, std::size_t index,
                                  const std::vector<CsvRow>& rows, std::size_t row_count) {
  ColumnTypeTally tally;
  // Rows shorter than index and absent fields are skipped, and row_count is also capped at
  // rows.size().
  for (std::size_t r = 0; r < row_count && r < rows.size(); ++r)
    if (index < rows[r].size() && rows[r][index]) tally.add(*rows[r][index]);
  return SeedColumn{header, tally.type()};
}

std::vector<SeedColumn> infer_csv_column_types(const std::vector<std::string>& headers,
                                               const std::vector<CsvRow>& rows,
                                               std::optional<std::size_t> limit) {
  // A limit larger than the row count is clamped, so every row is used.
  std::size_t row_count = limit ? std::min(*limit, rows.size()) : rows.size();
  std::vector<SeedColumn> columns;
  for (std::size_t i = 0; i < headers.size(); ++i)
    columns.push_back(infer_column_from_rows(headers[i], i, rows, row_count));
  return columns;
}

std::optional<std::vector<SeedColumn>> infer_seed_columns(std::string_view content,
                                                          const std::filesystem::path& path,
                                                          std::optional<std::size_t> limit,
                                                          const DeclaredSeedType& declared) {
  std::vector<ColumnTypeTally> tallies;
  std::vector<std::optional<types::SqlType>> given;
  std::size_t rows = 0;
  bool any_inferred = true;
  auto headers = scan_seed_csv(content, path, [&](std::vector<std::string>& fields) {
    // The check comes before counting, so with a limit of 100 the 101st good record is read but
    // not tallied, and returning false stops the scan.
    if (limit && rows == *limit) return false;
    ++rows;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!given[i] && !fields[i].empty()) tallies[i].add(fields[i]);
    return true;
  }, nullptr, [&](const std::vector<std::string>& names) {
    tallies.resize(names.size());
    given.resize(names.size());
    if (declared)
      for (std::size_t i = 0; i < names.size(); ++i) given[i] = declared(names[i]);
    any_inferred = std::any_of(given.begin(), given.end(), [](const auto& t) { return !t; });
    // When every header has a declared type, returning false ends the scan after the header and no
    // data record is read.
    return any_inferred;
  });
  // A missing or non-UTF-8 header, or tab-delimited text, gives no columns.
  if (!headers) return std::nullopt;
  std::vector<SeedColumn> columns;
  columns.reserve(headers.value().size());
  for (std::size_t i = 0; i < headers.value().size(); ++i)
    columns.push_back(SeedColumn{headers.value()[i], given[i] ? *given[i] : tallies[i].type()});
  return columns;
}

std::vector<SeedColumn> infer_csv_columns(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return {};
  // An unreadable file and text that is not readable CSV both give an empty list.
  return infer_seed_columns(bytes.value(), path, kInferenceRowLimit).value_or(std::vector<SeedColumn>{});
}

}  // namespace quilm::core
