// SqlType: the SQL type of a column or an expression, its SQL text, its canonical form and the
// two comparisons used throughout the system (structural equality and equivalence, under which
// TEXT and VARCHAR without a length are interchangeable).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "types/box.hpp"

namespace quilm::types {

struct StructField;

template <class T, class Variant>
struct IsVariantAlternative : std::false_type {};
template <class T, class... Alts>
struct IsVariantAlternative<T, std::variant<Alts...>>
    : std::bool_constant<(std::is_same_v<T, Alts> || ...)> {};

// The ordinal of each variant; constraints are ranges of these (Numeric: SmallInt..Decimal,
// Ordered: Boolean..Interval).
enum class SqlTypeKind : std::uint8_t {
  Boolean,
  SmallInt,
  Integer,
  BigInt,
  Float,
  Double,
  Decimal,
  Varchar,
  Char,
  Text,
  Blob,
  Date,
  Time,
  Timestamp,
  Interval,
  Array,
  Struct,
  Map,
  Null,
  Unknown,
};

struct SqlType {
  struct Boolean {};
  struct SmallInt {};
  struct Integer {};
  struct BigInt {};
  struct Float {};
  struct Double {};
  struct Decimal {
    std::uint8_t precision = 18;
    std::uint8_t scale = 0;
  };
  struct Varchar {
    std::optional<std::uint32_t> length;
  };
  struct Char {
    std::uint32_t length = 1;
  };
  struct Text {};
  struct Blob {};
  struct Date {};
  struct Time {};
  struct Timestamp {
    bool with_time_zone = false;
  };
  struct Interval {};
  struct Array {
    Box<SqlType> element;
  };
  struct Struct {
    std::vector<StructField> fields;  // written order; names may repeat
  };
  struct Map {
    Box<SqlType> key;
    Box<SqlType> value;
  };
  struct Null {};
  struct Unknown {};

  // Alternatives in ordinal order.
  using Value =
      std::variant<Boolean, SmallInt, Integer, BigInt, Float, Double, Decimal, Varchar, Char, Text,
                   Blob, Date, Time, Timestamp, Interval, Array, Struct, Map, Null, Unknown>;
  Value value;

  // Bodies below StructField: they need it complete.
  SqlType();
  // Out of line: copying, moving and destroying the variant, instantiated once in sql_type.cpp
  // instead of in every unit that passes a type around.
  SqlType(const SqlType&);
  SqlType(SqlType&&) noexcept;
  SqlType& operator=(const SqlType&);
  SqlType& operator=(SqlType&&) noexcept;
  ~SqlType();
  template <class Alt>
  requires IsVariantAlternative<std::decay_t<Alt>, Value>::value SqlType(
      Alt&& alt);  // NOLINT: implicit on purpose

  static SqlType decimal(std::uint8_t precision, std::uint8_t scale);
  static SqlType varchar(std::optional<std::uint32_t> length = std::nullopt);
  static SqlType character(std::uint32_t length);
  static SqlType timestamp(bool with_time_zone);
  static SqlType array_of(SqlType element);
  static SqlType struct_of(std::vector<StructField> fields);
  static SqlType map_of(SqlType key, SqlType value);

  SqlTypeKind kind() const { return static_cast<SqlTypeKind>(value.index()); }
  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(value);
  }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&value);
  }

  std::string to_sql_string() const;
  // The same tree with every TEXT replaced by VARCHAR without a length.
  SqlType canonicalize() const;
  // Equal, or equal once both sides are canonicalized.
  bool equivalent(const SqlType& other) const;
};

struct StructField {
  std::string name;  // as written, letter case included
  SqlType type;
};

inline SqlType::SqlType() : value(Unknown{}) {}
template <class Alt>
requires IsVariantAlternative<std::decay_t<Alt>, SqlType::Value>::value inline SqlType::SqlType(
    Alt&& alt)
    : value(std::forward<Alt>(alt)) {}
inline SqlType SqlType::decimal(std::uint8_t precision, std::uint8_t scale) {
  return Decimal{precision, scale};
}
inline SqlType SqlType::varchar(std::optional<std::uint32_t> length) { return Varchar{length}; }
inline SqlType SqlType::character(std::uint32_t length) { return Char{length}; }
inline SqlType SqlType::timestamp(bool with_time_zone) { return Timestamp{with_time_zone}; }

// Structural equality: same variant and payloads; struct field names compare byte for byte.
bool operator==(const SqlType& a, const SqlType& b);
bool operator==(const StructField& a, const StructField& b);

// Writes the SQL text.
std::ostream& operator<<(std::ostream& out, const SqlType& type);

}  // namespace quilm::types
