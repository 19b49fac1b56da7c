// Validated function signatures: parameters that are concrete types, constraints (any numeric,
// any ordered, any type) or type variables, an optional trailing variadic, and the call check
// that matches a call's argument types against a signature and yields the call's result type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/box.hpp"
#include "base/result.hpp"
#include "types/sql_type.hpp"

namespace quilm::types {

// What a parameter or a type variable accepts.
struct TypeConstraint {
  struct Concrete {
    SqlType type;  // matched by structural equality, so TEXT and VARCHAR differ
    bool operator==(const Concrete&) const = default;
  };
  struct Numeric {  // SMALLINT .. DECIMAL
    bool operator==(const Numeric&) const = default;
  };
  struct Ordered {  // BOOLEAN .. INTERVAL
    bool operator==(const Ordered&) const = default;
  };
  struct Any {
    bool operator==(const Any&) const = default;
  };
  std::variant<Concrete, Numeric, Ordered, Any> value;

  static TypeConstraint concrete(SqlType type) { return {Concrete{std::move(type)}}; }
  static TypeConstraint numeric() { return {Numeric{}}; }
  static TypeConstraint ordered() { return {Ordered{}}; }
  static TypeConstraint any() { return {Any{}}; }

  bool accepts(const SqlType& type) const;
  // The SQL text of a concrete type, else "Numeric", "Ordered" or "Any".
  std::string to_display_string() const;
  bool operator==(const TypeConstraint&) const = default;
};

// The required type of a field of a row or struct requirement.
struct ExpectedType {
  struct Type {
    SqlType type;
    bool operator==(const Type&) const = default;
  };
  struct Constraint {
    TypeConstraint constraint;
    bool operator==(const Constraint&) const = default;
  };
  std::variant<Type, Constraint> value;

  std::string to_display_string() const;
  bool operator==(const ExpectedType&) const = default;
};

struct TypeVarDecl {
  std::string name;
  TypeConstraint constraint;
  bool operator==(const TypeVarDecl&) const = default;
};

struct SigParam {
  struct Type {
    TypeConstraint constraint;
  };
  struct TypeVar {
    std::string name;
  };
  // Zero or more trailing arguments, each checked against the inner parameter.
  struct Variadic {
    Box<SigParam> inner;
  };
  std::variant<Type, TypeVar, Variadic> value;

  static SigParam of(TypeConstraint constraint) { return {Type{std::move(constraint)}}; }
  static SigParam type_var(std::string name) { return {TypeVar{std::move(name)}}; }
  static SigParam variadic(SigParam inner) { return {Variadic{Box<SigParam>(std::move(inner))}}; }
};

struct SigReturn {
  struct Type {
    TypeConstraint constraint;
  };
  struct TypeVar {
    std::string name;
  };
  std::variant<Type, TypeVar> value;

  static SigReturn of(TypeConstraint constraint) { return {Type{std::move(constraint)}}; }
  static SigReturn type_var(std::string name) { return {TypeVar{std::move(name)}}; }
};

enum class FunctionKind : std::uint8_t { Scalar = 0, Agg = 1, Window = 2 };

// "Scalar", "Agg" or "Window".
std::string_view function_kind_name(FunctionKind kind);

struct SignatureError {
  struct NonTrailingVariadic {
    std::string name;
    std::size_t position;  // 1-based
    bool operator==(const NonTrailingVariadic&) const = default;
  };
  struct NestedVariadic {
    std::string name;
    bool operator==(const NestedVariadic&) const = default;
  };
  struct UndeclaredTypeVar {
    std::string name;
    std::string var_name;
    bool operator==(const UndeclaredTypeVar&) const = default;
  };
  std::variant<NonTrailingVariadic, NestedVariadic, UndeclaredTypeVar> value;

  // Variant name and fields, e.g. `NestedVariadic { name: "F" }`.
  std::string debug_string() const;
  bool operator==(const SignatureError&) const = default;
};

struct CallCheck {
  SqlType result;
  std::map<std::string, SqlType> bindings;  // one entry per declared type variable
};

struct CallError {
  struct ArgTypeMismatch {
    std::size_t position;  // 1-based argument; 0 for the expected result type
    TypeConstraint expected;
    SqlType actual;
    bool operator==(const ArgTypeMismatch&) const = default;
  };
  // Every binding of a non-Numeric type variable whose bindings differ, in binding order.
  struct TypeVarConflict {
    std::string var;
    std::vector<std::size_t> positions;
    std::vector<SqlType> types;
    bool operator==(const TypeVarConflict&) const = default;
  };
  struct TooFewArgs {
    std::size_t expected;
    std::size_t got;
    bool operator==(const TooFewArgs&) const = default;
  };
  struct TooManyArgs {
    std::size_t expected;
    std::size_t got;
    bool operator==(const TooManyArgs&) const = default;
  };
  struct UnboundTypeVar {
    std::string var;
    bool operator==(const UnboundTypeVar&) const = default;
  };
  std::variant<ArgTypeMismatch, TypeVarConflict, TooFewArgs, TooManyArgs, UnboundTypeVar> value;

  bool operator==(const CallError&) const = default;
};

using CallResult = Result<CallCheck, CallError>;

// Common type of two bindings of a Numeric type variable: (current, next) -> widened.
using WidenFn = std::function<SqlType(const SqlType& current, const SqlType& next)>;

class Signature {
 public:
  // The only way to build a signature: rejects misplaced or nested variadics and type
  // variables that are used without being declared.
  static Result<Signature, SignatureError> try_new(std::string name,
                                                   std::vector<TypeVarDecl> type_vars,
                                                   std::vector<SigParam> params, SigReturn ret);

  const std::string& name() const { return name_; }
  const std::vector<TypeVarDecl>& type_vars() const { return type_vars_; }
  const std::vector<SigParam>& params() const { return params_; }
  const SigReturn& ret() const { return ret_; }
  FunctionKind kind() const { return kind_; }
  void set_kind(FunctionKind kind) { kind_ = kind; }

  // Checks a call's argument types, binding the type variables; the expected result type, when
  // given, binds the result's variable first (position 0).
  CallResult check_call_with_expected(std::span<const SqlType> args,
                                      const std::optional<SqlType>& expected,
                                      const WidenFn& widen) const;
  CallResult check_call(std::span<const SqlType> args, const WidenFn& widen) const;

 private:
  Signature(std::string name, std::vector<TypeVarDecl> type_vars, std::vector<SigParam> params,
            SigReturn ret)
      : name_(std::move(name)),
        type_vars_(std::move(type_vars)),
        params_(std::move(params)),
        ret_(std::move(ret)) {}

  std::string name_;
  std::vector<TypeVarDecl> type_vars_;
  std::vector<SigParam> params_;
  SigReturn ret_;
  FunctionKind kind_ = FunctionKind::Scalar;
};

}  // namespace quilm::types
