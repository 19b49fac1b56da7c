// Signature types of the parameters and results of function definitions: Expr<T>,
// TableExpr with an optional row requirement, SelectItems<Kind, ctx> and Expr<Struct<{...}>>;
// their reading from text, their display text, and the matching of a row requirement against
// the columns of a relation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "types/signature.hpp"
#include "types/sql_type.hpp"

namespace quilm::types {

// What may follow the listed fields of a row or struct requirement.
struct TailKind {
  struct Closed {  // no tail written
    bool operator==(const Closed&) const = default;
  };
  struct Anonymous {  // a bare ..
    bool operator==(const Anonymous&) const = default;
  };
  struct Named {  // ..name
    std::string name;
    bool operator==(const Named&) const = default;
  };
  std::variant<Closed, Anonymous, Named> value;

  static TailKind closed() { return {Closed{}}; }
  static TailKind anonymous() { return {Anonymous{}}; }
  static TailKind named(std::string name) { return {Named{std::move(name)}}; }
  bool operator==(const TailKind&) const = default;
};

struct RequiredField {
  std::string name;
  ExpectedType expected;
  bool operator==(const RequiredField&) const = default;
};

// A column as a relation hands it over: name and type.
using ColumnItem = std::pair<std::string, SqlType>;

struct RowMatchError {
  struct MissingField {
    std::string name;
    ExpectedType expected;
    bool operator==(const MissingField&) const = default;
  };
  struct FieldTypeMismatch {
    std::string name;
    ExpectedType expected;
    std::string actual;  // SQL text of the column's type
    bool operator==(const FieldTypeMismatch&) const = default;
  };
  std::variant<MissingField, FieldTypeMismatch> value;
  bool operator==(const RowMatchError&) const = default;
};

// What a named tail binds: the columns that no required field names, in input order.
struct TailBinding {
  std::string name;
  std::vector<ColumnItem> columns;
  bool operator==(const TailBinding&) const = default;
};

struct RowRequirement {
  std::vector<RequiredField> fields;
  TailKind tail;

  // Every required field must be present by exact name with a type that satisfies it (a NULL
  // or UNKNOWN column satisfies anything); extra columns are never an error.
  Result<std::optional<TailBinding>, RowMatchError> match_columns(
      const std::vector<ColumnItem>& columns) const;

  bool operator==(const RowRequirement&) const = default;
};

struct SigType {
  struct Expr {
    TypeConstraint constraint;
    bool operator==(const Expr&) const = default;
  };
  struct TableExpr {
    std::optional<RowRequirement> requirement;
    bool operator==(const TableExpr&) const = default;
  };
  struct SelectItems {
    FunctionKind kind;
    std::optional<std::string> context;
    bool operator==(const SelectItems&) const = default;
  };
  struct ExprStruct {
    std::vector<StructField> fields;
    TailKind tail;
    bool operator==(const ExprStruct&) const = default;
  };
  std::variant<Expr, TableExpr, SelectItems, ExprStruct> value;

  std::string to_display_string() const;
  bool operator==(const SigType&) const = default;
};

// Why a type reference is unreadable; each carries the type reference's text as written.
struct TypeRefError {
  struct UnsupportedSort {
    std::string sort;
    std::string text;
    bool operator==(const UnsupportedSort&) const = default;
  };
  struct NestedExpr {
    std::string text;
    bool operator==(const NestedExpr&) const = default;
  };
  struct UnknownType {
    std::string name;
    std::string text;
    bool operator==(const UnknownType&) const = default;
  };
  struct Malformed {
    std::string text;
    bool operator==(const Malformed&) const = default;
  };
  std::variant<UnsupportedSort, NestedExpr, UnknownType, Malformed> value;

  // The message shown to the user.
  std::string to_display_string() const;
  bool operator==(const TypeRefError&) const = default;
};

using SigTypeResult = Result<SigType, TypeRefError>;

// The type of a parameter or result: absent when none is written, else read or unreadable.
using SigTypeSlot = std::optional<SigTypeResult>;

// "Any", "Numeric" and "Ordered" exactly as written are constraints; anything else is read as a
// SQL type (upper-cased), and a text that is not one gives nothing.
std::optional<TypeConstraint> parse_constraint_text(std::string_view text);

// Reads a signature type from the whole text of a type reference. Row and struct requirements
// are read from the syntax tree instead; as text they fail.
SigTypeResult parse_sig_type_text(std::string_view text);

}  // namespace quilm::types
