// Reader of user-written SQL type texts (seed sidecars, source YAML files, CAST targets, the types
// of function parameters): synonyms, parameterised, array, struct and map forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "types/sql_type.hpp"

namespace quilm::types {

struct TypeParseError {
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  struct UnknownType {
    std::string text;  // the upper-cased name or text that failed
    bool operator==(const UnknownType&) const = default;
  };
  struct InvalidDecimal {
    std::string arguments;  // the text between the parentheses, untrimmed
    bool operator==(const InvalidDecimal&) const = default;
  };
  struct InvalidParameter {
    std::string type_name;  // "FLOAT", "VARCHAR" or "CHAR", whichever synonym was written
    std::string argument;   // the text between the parentheses, untrimmed
    bool operator==(const InvalidParameter&) const = default;
  };
  struct UnbalancedParentheses {
    bool operator==(const UnbalancedParentheses&) const = default;
  };
  struct InvalidStruct {
    std::string message;
    bool operator==(const InvalidStruct&) const = default;
  };
  struct InvalidMap {
    std::string message;
    bool operator==(const InvalidMap&) const = default;
  };
  // Nesting deeper than kMaxTypeNesting: refused so that a hostile text cannot exhaust the stack.
  struct NestingTooDeep {
    bool operator==(const NestingTooDeep&) const = default;
  };

  std::variant<Empty, UnknownType, InvalidDecimal, InvalidParameter, UnbalancedParentheses,
               InvalidStruct, InvalidMap, NestingTooDeep>
      value;

  bool operator==(const TypeParseError&) const = default;
};

// How many array, struct and map levels one type text may nest. Real types stay far below.
inline constexpr std::size_t kMaxTypeNesting = 128;

using TypeParseResult = Result<SqlType, TypeParseError>;

// Trims, upper-cases (full Unicode mapping) and parses a type text.
TypeParseResult parse_type_text(std::string_view text);

// Parses a text that is already upper case. Takes time linear in the text's length, however
// deeply it nests.
TypeParseResult parse_type_upper(std::string_view text);

// The same, also telling how many bytes the reader's scans stepped over: a measure of its work
// for tests and benchmarks, at most a small multiple of the text's length.
TypeParseResult parse_type_upper(std::string_view text, std::size_t& bytes_scanned);

}  // namespace quilm::types
