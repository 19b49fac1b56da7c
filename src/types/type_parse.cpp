#include "types/type_parse.hpp"

#include <algorithm>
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

// Where each "(" of a text closes and where its commas outside brackets lie, found for the whole
// text in two passes. A form looks its parentheses and fields up here instead of scanning its own
// text, which would rescan the text of every level below it: a deeply nested text then costs its
// length times the nesting cap.
class BracketIndex {
 public:
  static constexpr std::size_t kNone = std::string_view::npos;

  explicit BracketIndex(std::string_view text)
      : close_(text.size(), kNone), next_comma_(text.size(), kNone) {
    // Parentheses pair among themselves, as a form finds its end; the depth that decides whether
    // a comma separates fields counts brackets too, and may drop below zero on stray closers.
    std::vector<std::size_t> open;
    long depth = 0, lowest = 0, highest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '(') {
        open.push_back(i);
      } else if (c == ')' && !open.empty()) {
        close_[open.back()] = i;
        open.pop_back();
      }
      depth += depth_change(c);
      lowest = std::min(lowest, depth);
      highest = std::max(highest, depth);
    }
    // Backwards, remembering per depth the nearest comma to the right.
    std::vector<std::size_t> nearest(static_cast<std::size_t>(highest - lowest) + 1, kNone);
    auto slot = [&](long d) -> std::size_t& {
      return nearest[static_cast<std::size_t>(d - lowest)];
    };
    for (std::size_t i = text.size(); i-- > 0;) {
      char c = text[i];
      depth -= depth_change(c);  // now the depth before offset i
      if (c == ',') {
        next_comma_[i] = slot(depth);
        slot(depth) = i;
      } else if (c == '(') {
        next_comma_[i] = slot(depth + 1);
      }
    }
  }

  // The ")" that closes the "(" at `open`, counting only parentheses, if it comes before `end`.
  std::optional<std::size_t> close_of(std::size_t open, std::size_t end) const {
    std::size_t close = close_[open];
    if (close == kNone || close >= end) return std::nullopt;
    return close;
  }

  // The commas of `inner` (starting at offset `begin`, inside the parentheses opened at `open`)
  // that stand outside any parentheses and brackets of `inner`, in order.
  template <class Visit>
  void top_level_commas(std::size_t open, std::size_t begin, std::size_t end, Visit visit) const {
    for (std::size_t c = next_comma_[open]; c != kNone && c < end; c = next_comma_[c]) {
      if (c >= begin) visit(c);
    }
  }

 private:
  static long depth_change(char c) {
    if (c == '(' || c == '[') return 1;
    if (c == ')' || c == ']') return -1;
    return 0;
  }

  std::vector<std::size_t> close_;       // at a "(": its ")"
  std::vector<std::size_t> next_comma_;  // at a "(": its first field comma; at a ",": the next one
};

// The recursive reader. `depth` counts the array, struct and map levels entered so far, so that
// a deeply nested text fails instead of exhausting the stack. Every text it handles is a part of
// `text_`, so a part's offset locates it in the index. `scanned_` counts the bytes its scans step
// over: each level looks only at its own ends, its field names and separators, and its leaf.
class UpperParser {
 public:
  explicit UpperParser(std::string_view text) : text_(text) {}

  TypeParseResult parse(std::string_view s, std::size_t depth) {
    if (depth > kMaxTypeNesting) return fail(Error::NestingTooDeep{});
    scanned_ += 1;
    s = trim(s);
    if (s.empty()) return fail(Error::Empty{});

    if (s.ends_with("[]")) return array_of(s.substr(0, s.size() - 2), depth);
    if (s.ends_with(" ARRAY")) {
      std::string_view before = s.substr(0, s.size() - 6);
      if (!trim(before).empty()) return array_of(before, depth);
    }
    if (s.starts_with("STRUCT(") || s.starts_with("STRUCT (")) return struct_form(s, depth);
    if (s.starts_with("MAP(") || s.starts_with("MAP (")) return map_form(s, depth);
    if (s.starts_with("ARRAY(") || s.starts_with("ARRAY (")) return array_form(s, depth);
    scanned_ += s.size();  // a leaf: the checks below each read it at most once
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

  std::size_t scanned() const { return scanned_; }

 private:
  std::string_view trim(std::string_view s) {
    std::string_view trimmed = trim_unicode(s);
    scanned_ += s.size() - trimmed.size() + 1;
    return trimmed;
  }

  std::size_t offset_of(std::string_view part) const {
    return static_cast<std::size_t>(part.data() - text_.data());
  }

  const BracketIndex& index() {
    if (!index_) {
      index_.emplace(text_);
      scanned_ += 2 * text_.size();
    }
    return *index_;
  }

  TypeParseResult array_of(std::string_view element_text, std::size_t depth) {
    auto element = parse(element_text, depth + 1);
    if (!element) return element;
    return SqlType::array_of(std::move(element).value());
  }

  // The text between the parentheses of a STRUCT, MAP or ARRAY form (`s` starts with the keyword
  // and "("), trimmed, and the offset of its "(".
  struct FormInner {
    std::string_view text;
    std::size_t open = 0;
  };

  // The form's inner text, or its error: unbalanced, or text after the closing parenthesis.
  template <class TrailingError>
  Result<FormInner, TypeParseError> form_inner(std::string_view s, TrailingError trailing_error) {
    std::size_t open = s.find('(');
    std::size_t base = offset_of(s);
    auto close = index().close_of(base + open, base + s.size());
    if (!close) return TypeParseError{Error::UnbalancedParentheses{}};
    std::size_t close_in_s = *close - base;
    std::string_view trailing = trim(s.substr(close_in_s + 1));
    if (!trailing.empty()) {
      scanned_ += trailing.size();
      return TypeParseError{trailing_error(trailing)};
    }
    return FormInner{trim(s.substr(open + 1, close_in_s - open - 1)), base + open};
  }

  // Struct fields and map parameters: split at commas outside parentheses and brackets.
  std::vector<std::string_view> split_top_level(const FormInner& inner) {
    std::vector<std::string_view> pieces;
    std::size_t begin = offset_of(inner.text), start = begin;
    index().top_level_commas(inner.open, begin, begin + inner.text.size(), [&](std::size_t comma) {
      pieces.push_back(text_.substr(start, comma - start));
      start = comma + 1;
    });
    pieces.push_back(text_.substr(start, begin + inner.text.size() - start));
    scanned_ += pieces.size();
    return pieces;
  }

  static std::string trailing_message(std::string_view trailing) {
    return "unexpected trailing characters: " + std::string(trailing);
  }

  TypeParseResult struct_form(std::string_view s, std::size_t depth) {
    auto inner = form_inner(s, [](auto t) { return Error::InvalidStruct{trailing_message(t)}; });
    if (!inner) return std::move(inner).error();
    if (inner.value().text.empty()) return fail(Error::InvalidStruct{"empty field list"});
    std::vector<StructField> fields;
    for (std::string_view piece : split_top_level(inner.value())) {
      piece = trim(piece);
      if (piece.empty()) return fail(Error::InvalidStruct{"empty field"});
      std::size_t space = find_unicode_space(piece);
      if (space == std::string_view::npos) {
        scanned_ += piece.size();
        return fail(Error::InvalidStruct{"field '" + std::string(piece) + "' is missing a type"});
      }
      scanned_ += 2 * space;  // finding the name's end, then lower-casing the name
      auto type = parse(piece.substr(space), depth + 1);
      if (!type) return type;
      fields.push_back({unicode_lower(piece.substr(0, space)), std::move(type).value()});
    }
    return SqlType::struct_of(std::move(fields));
  }

  TypeParseResult map_form(std::string_view s, std::size_t depth) {
    auto inner = form_inner(s, [](auto t) { return Error::InvalidMap{trailing_message(t)}; });
    if (!inner) return std::move(inner).error();
    if (inner.value().text.empty()) return fail(Error::InvalidMap{"empty parameter list"});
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
    auto inner = form_inner(s, [this, s](auto) {
      scanned_ += s.size();
      return Error::UnknownType{std::string(s)};
    });
    if (!inner) return std::move(inner).error();
    return array_of(inner.value().text, depth);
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

  std::string_view text_;
  std::optional<BracketIndex> index_;  // built when the first form needs it
  std::size_t scanned_ = 0;
};

}  // namespace

TypeParseResult parse_type_upper(std::string_view text) { return UpperParser(text).parse(text, 0); }

TypeParseResult parse_type_upper(std::string_view text, std::size_t& bytes_scanned) {
  UpperParser parser(text);
  TypeParseResult result = parser.parse(text, 0);
  bytes_scanned = parser.scanned();
  return result;
}

TypeParseResult parse_type_text(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return fail(Error::Empty{});
  return parse_type_upper(unicode_upper(trimmed));
}

}  // namespace quilm::types
