// Scalars resolved by the YAML 1.2 core schema: null, booleans, integers, floating-point
// numbers and text, with the tags that force a reading (`!!str`, `!!int`, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quilm::yaml {

class Node;

inline constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
inline constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";

// A number as written: non-negative integers as unsigned, negative ones as signed.
struct Number {
  std::variant<std::uint64_t, std::int64_t, double> value;

  bool operator==(const Number&) const = default;
  // "7", "-3", "1.5", "100000.0", "inf", "NaN".
  std::string text() const;
};

struct Null {
  bool operator==(const Null&) const = default;
};

// What a scalar holds once resolved.
using ScalarValue = std::variant<Null, bool, Number, std::string>;

// `~`, `null`, `Null`, `NULL` and the empty text.
bool is_null_word(std::string_view text);
// `true`, `True`, `TRUE`, `false`, `False`, `FALSE`.
std::optional<bool> bool_word(std::string_view text);
// Integers: an optional sign, then `0x` hex, `0o` octal, `0b` binary or decimal digits without
// a leading zero. Decimal values beyond 64 bits are not integers (they read as floats).
std::optional<Number> integer_word(std::string_view text);
// Floats: [-+]?(.digits|digits[.digits*])([eE][-+]?digits)?, [-+]?.inf and .nan spellings.
std::optional<double> float_word(std::string_view text);

// Plain scalars by the core schema; quoted and folded scalars are text; a literal block or a
// plain scalar carrying a core tag (`!!int`, `!!bool`, `!!float`, `!!null`) reads as that
// type when its text allows, `!!str` forces text.
ScalarValue resolve_scalar(const Node& node);

}  // namespace quilm::yaml
