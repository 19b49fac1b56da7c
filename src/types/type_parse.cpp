#include "types/type_parse.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace quilm::types {

namespace {

using Error = TypeParseError;

template <class Alt>
TypeParseResult fail(Alt alt) {
  return TypeParseError{std::move(alt)};
}

// An optional "+" and one or more ASCII digits, nothing else, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto v = parse_unsigned(text, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint8_t> parse_u8(std::string_view text) {
  auto v = parse_unsigned(text, UINT8_MAX);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Position of the ")" that closes the "(" at `open`, counting only parentheses.
std::optional<std::size_t> matching_close(std::string_view s, std::size_t open) {
  long depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// Struct fields and map parameters: commas outside parentheses and brackets.
std::vector<std::string_view> split_top_level(std::string_view text) {
  return split_outside_brackets(text, ',', "([", ")]");
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

struct BaseName {
  std::string_view name;
  SqlType (*make)();
};

const std::array kBaseNames = {
    BaseName{"BOOL", [] { return SqlType(SqlType::Boolean{}); }},
    BaseName{"BOOLEAN", [] { return SqlType(SqlType::Boolean{}); }},
    BaseName{"INT1", [] { return SqlType(SqlType::SmallInt{}); }},
    BaseName{"INT2", [] { return SqlType(SqlType::SmallInt{}); }},
    BaseName{"TINYINT", [] { return SqlType(SqlType::SmallInt{}); }},
    BaseName{"SMALLINT", [] { return SqlType(SqlType::SmallInt{}); }},
    BaseName{"INT", [] { return SqlType(SqlType::Integer{}); }},
    BaseName{"INT4", [] { return SqlType(SqlType::Integer{}); }},
    BaseName{"INTEGER", [] { return SqlType(SqlType::Integer{}); }},
    BaseName{"INT8", [] { return SqlType(SqlType::BigInt{}); }},
    BaseName{"INT16", [] { return SqlType(SqlType::BigInt{}); }},
    BaseName{"LONG", [] { return SqlType(SqlType::BigInt{}); }},
    BaseName{"BIGINT", [] { return SqlType(SqlType::BigInt{}); }},
    BaseName{"HUGEINT", [] { return SqlType(SqlType::BigInt{}); }},
    BaseName{"REAL", [] { return SqlType(SqlType::Float{}); }},
    BaseName{"FLOAT", [] { return SqlType(SqlType::Float{}); }},
    BaseName{"FLOAT4", [] { return SqlType(SqlType::Float{}); }},
    BaseName{"DOUBLE", [] { return SqlType(SqlType::Double{}); }},
    BaseName{"FLOAT8", [] { return SqlType(SqlType::Double{}); }},
    BaseName{"DOUBLE PRECISION", [] { return SqlType(SqlType::Double{}); }},
    BaseName{"DECIMAL", [] { return SqlType::decimal(18, 0); }},
    BaseName{"NUMERIC", [] { return SqlType::decimal(18, 0); }},
    BaseName{"TEXT", [] { return SqlType::varchar(); }},
    BaseName{"STRING", [] { return SqlType::varchar(); }},
    BaseName{"VARCHAR", [] { return SqlType::varchar(); }},
    BaseName{"CHAR", [] { return SqlType::character(1); }},
    BaseName{"CHARACTER", [] { return SqlType::character(1); }},
    BaseName{"DATE", [] { return SqlType(SqlType::Date{}); }},
    BaseName{"TIME", [] { return SqlType(SqlType::Time{}); }},
    BaseName{"TIMESTAMP", [] { return SqlType::timestamp(false); }},
    BaseName{"TIMESTAMPTZ", [] { return SqlType::timestamp(true); }},
    BaseName{"INTERVAL", [] { return SqlType(SqlType::Interval{}); }},
    BaseName{"BLOB", [] { return SqlType(SqlType::Blob{}); }},
    BaseName{"BYTEA", [] { return SqlType(SqlType::Blob{}); }},
    BaseName{"BINARY", [] { return SqlType(SqlType::Blob{}); }},
    BaseName{"VARBINARY", [] { return SqlType(SqlType::Blob{}); }},
};

// The recursive reader. `depth` counts the array, struct and map levels entered so far, so that
// a deeply nested text fails instead of exhausting the stack.
class UpperParser {
 public:
  TypeParseResult parse(std::string_view s, std::size_t depth) {
    if (depth > kMaxTypeNesting) return fail(Error::NestingTooDeep{});
    s = trim_unicode(s);
    if (s.empty()) return fail(Error::Empty{});

    if (s.ends_with("[]")) return array_of(s.substr(0, s.size() - 2), depth);
    if (s.ends_with(" ARRAY")) {
      std::string_view before = s.substr(0, s.size() - 6);
      if (!trim_unicode(before).empty()) return array_of(before, depth);
    }
    if (s.starts_with("STRUCT(") || s.starts_with("STRUCT (")) return struct_form(s, depth);
    if (s.starts_with("MAP(") || s.starts_with("MAP (")) return map_form(s, depth);
    if (s.starts_with("ARRAY(") || s.starts_with("ARRAY (")) return array_form(s, depth);
    if (contains(s, "(")) return parameterised(s);
    if (s.starts_with("TIMESTAMP")) {
      bool tz = contains(s, "WITH TIME ZONE") || contains(s, "WITH TIMEZONE") || s == "TIMESTAMPTZ";
      return SqlType::timestamp(tz);
    }
    for (const auto& base : kBaseNames) {
      if (s == base.name) return base.make();
    }
    return fail(Error::UnknownType{std::string(s)});
  }

 private:
  TypeParseResult array_of(std::string_view element_text, std::size_t depth) {
    auto element = parse(element_text, depth + 1);
    if (!element) return element;
    return SqlType::array_of(std::move(element).value());
  }

  // The trimmed text between the parentheses of a STRUCT, MAP or ARRAY form (`s` starts with the
  // keyword and "("), or the form's error: unbalanced, or text after the closing parenthesis.
  template <class TrailingError>
  static Result<std::string_view, TypeParseError> form_inner(std::string_view s,
                                                             TrailingError trailing_error) {
    std::size_t open = s.find('(');
    auto close = matching_close(s, open);
    if (!close) return TypeParseError{Error::UnbalancedParentheses{}};
    std::string_view trailing = trim_unicode(s.substr(*close + 1));
    if (!trailing.empty()) return TypeParseError{trailing_error(trailing)};
    return trim_unicode(s.substr(open + 1, *close - open - 1));
  }

  static std::string trailing_message(std::string_view trailing) {
    return "unexpected trailing characters: " + std::string(trailing);
  }

  TypeParseResult struct_form(std::string_view s, std::size_t depth) {
    auto inner = form_inner(s, [](auto t) { return Error::InvalidStruct{trailing_message(t)}; });
    if (!inner) return std::move(inner).error();
    if (inner.value().empty()) return fail(Error::InvalidStruct{"empty field list"});
    std::vector<StructField> fields;
    for (std::string_view piece : split_top_level(inner.value())) {
      piece = trim_unicode(piece);
      if (piece.empty()) return fail(Error::InvalidStruct{"empty field"});
      std::size_t space = find_unicode_space(piece);
      if (space == std::string_view::npos) {
        return fail(Error::InvalidStruct{"field '" + std::string(piece) + "' is missing a type"});
      }
      auto type = parse(piece.substr(space), depth + 1);
      if (!type) return type;
      fields.push_back({unicode_lower(piece.substr(0, space)), std::move(type).value()});
    }
    return SqlType::struct_of(std::move(fields));
  }

  TypeParseResult map_form(std::string_view s, std::size_t depth) {
    auto inner = form_inner(s, [](auto t) { return Error::InvalidMap{trailing_message(t)}; });
    if (!inner) return std::move(inner).error();
    if (inner.value().empty()) return fail(Error::InvalidMap{"empty parameter list"});
    auto pieces = split_top_level(inner.value());
    if (pieces.size() != 2) {
      return fail(
          Error::InvalidMap{"expected 2 type parameters, got " + std::to_string(pieces.size())});
    }
    auto key = parse(pieces[0], depth + 1);
    if (!key) return key;
    auto value = parse(pieces[1], depth + 1);
    if (!value) return value;
    return SqlType::map_of(std::move(key).value(), std::move(value).value());
  }

  TypeParseResult array_form(std::string_view s, std::size_t depth) {
    auto inner = form_inner(s, [s](auto) { return Error::UnknownType{std::string(s)}; });
    if (!inner) return std::move(inner).error();
    return array_of(inner.value(), depth);
  }

  // NAME(arguments) remainder; the remainder matters only to TIMESTAMP.
  static TypeParseResult parameterised(std::string_view s) {
    std::size_t open = s.find('(');
    std::string_view name = trim_unicode(s.substr(0, open));
    std::size_t close = s.find(')', open + 1);
    if (close == std::string_view::npos) return fail(Error::UnbalancedParentheses{});
    std::string_view args = s.substr(open + 1, close - open - 1);
    std::string_view remainder = s.substr(close + 1);

    if (name == "DECIMAL" || name == "NUMERIC" || name == "DEC") {
      auto pieces = split_outside_brackets(args, ',');
      std::optional<std::uint8_t> precision = parse_u8(trim_unicode(pieces[0]));
      std::optional<std::uint8_t> scale = std::uint8_t{0};
      if (pieces.size() == 2) scale = parse_u8(trim_unicode(pieces[1]));
      if (pieces.size() > 2 || !precision || !scale) {
        return fail(Error::InvalidDecimal{std::string(args)});
      }
      return SqlType::decimal(*precision, *scale);
    }
    if (name == "FLOAT") {
      auto p = parse_u32(trim_unicode(args));
      if (!p) return fail(Error::InvalidParameter{"FLOAT", std::string(args)});
      return *p <= 24 ? SqlType(SqlType::Float{}) : SqlType(SqlType::Double{});
    }
    if (name == "VARCHAR" || name == "STRING" || name == "VARYING" || name == "CHARACTER VARYING") {
      auto n = parse_u32(trim_unicode(args));
      if (!n) return fail(Error::InvalidParameter{"VARCHAR", std::string(args)});
      return SqlType::varchar(*n);
    }
    if (name == "CHAR" || name == "CHARACTER") {
      auto n = parse_u32(trim_unicode(args));
      if (!n) return fail(Error::InvalidParameter{"CHAR", std::string(args)});
      return SqlType::character(*n);
    }
    if (name == "TIME") return SqlType(SqlType::Time{});
    if (name == "TIMESTAMP") {
      std::string_view rest = trim_unicode(remainder);
      return SqlType::timestamp(rest.starts_with("WITH TIME ZONE") ||
                                rest.starts_with("WITH TIMEZONE"));
    }
    return fail(Error::UnknownType{std::string(name)});
  }
};

}  // namespace

TypeParseResult parse_type_upper(std::string_view text) { return UpperParser{}.parse(text, 0); }

TypeParseResult parse_type_text(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return fail(Error::Empty{});
  return parse_type_upper(unicode_upper(trimmed));
}

}  // namespace quilm::types
