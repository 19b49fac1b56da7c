/*
 * Validates function signatures and checks calls against them. Signature::try_new rejects a
 * variadic that is not last, a nested variadic, and an undeclared type variable in a parameter or
 * the result. Later code treats these rules as invariants. check_call_with_expected first checks
 * the argument count and can seed the result's type variable with an expected type. It then checks
 * each argument with a CallChecker, which records one binding per variable use. Finally it
 * resolves each variable: Numeric ones widen across their bindings, and the others must agree
 * exactly. The result type comes from the resolved variable or from the declared return
 * constraint.
 */
#include "types/signature.hpp"

#include <set>
#include <utility>

#include "base/text.hpp"
#include "types/invariant.hpp"
#include "types/overload.hpp"

namespace quilm::types {

bool TypeConstraint::accepts(const SqlType& type) const {
  // Numeric and Ordered rely on the declaration order of SqlType's kinds, taking 1..6 and 0..14.
  // Reordering those kinds changes what these constraints accept.
  const auto ordinal = static_cast<int>(type.kind());
  return std::visit(Overload{
                        [&](const Concrete& c) { return c.type == type; },
                        [&](const Numeric&) { return ordinal >= 1 && ordinal <= 6; },
                        [&](const Ordered&) { return ordinal >= 0 && ordinal <= 14; },
                        [](const Any&) { return true; },
                    },
                    value);
}

std::string TypeConstraint::to_display_string() const {
  return std::visit(Overload{
                        [](const Concrete& c) { return c.type.to_sql_string(); },
                        [](const Numeric&) { return std::string("Numeric"); },
                        [](const Ordered&) { return std::string("Ordered"); },
                        [](const Any&) { return std::string("Any"); },
                    },
                    value);
}

std::string ExpectedType::to_display_string() const {
  return std::visit(Overload{
                        [](const Type& t) { return t.type.to_sql_string(); },
                        [](const Constraint& c) { return c.constraint.to_display_string(); },
                    },
                    value);
}

std::string_view function_kind_name(FunctionKind kind) {
  switch (kind) {
    case FunctionKind::Agg:
      return "Agg";
    case FunctionKind::Window:
      return "Window";
    case FunctionKind::Scalar:
      break;
  }
  // Scalar, and any value outside the enum, fall through to "Scalar".
  return "Scalar";
}

std::string SignatureError::debug_string() const {
  return std::visit(Overload{
                        [](const NonTrailingVariadic& e) {
                          return "NonTrailingVariadic { name: " + quilm::quoted(e.name) +
                                 ", position: " + std::to_string(e.position) + " }";
                        },
                        [](const NestedVariadic& e) {
                          return "NestedVariadic { name: " + quilm::quoted(e.name) + " }";
                        },
                        [](const UndeclaredTypeVar& e) {
                          return "UndeclaredTypeVar { name: " + quilm::quoted(e.name) +
                                 ", var_name: " + quilm::quoted(e.var_name) + " }";
                        },
                    },
                    value);
}

Result<Signature, SignatureError> Signature::try_new(std::string name,
                                                     std::vector<TypeVarDecl> type_vars,
                                                     std::vector<SigParam> params, SigReturn ret) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (std::holds_alternative<SigParam::Variadic>(params[i].value) && i + 1 != params.size()) {
      // The position is 1-based. For example, (...T, INT) reports position 1.
      return SignatureError{SignatureError::NonTrailingVariadic{std::move(name), i + 1}};
    }
  }
  if (!params.empty()) {
    // Only the last parameter can still be variadic here, so only it is checked for nesting.
    if (const auto* last = std::get_if<SigParam::Variadic>(&params.back().value);
        last && std::holds_alternative<SigParam::Variadic>(last->inner->value)) {
      return SignatureError{SignatureError::NestedVariadic{std::move(name)}};
    }
  }

  std::set<std::string, std::less<>> declared;
  // A repeated declaration collapses in this set, while constraint_of uses the first one.
  for (const auto& decl : type_vars) declared.insert(decl.name);

  for (const auto& param : params) {
    const SigParam* inner = &param;
    while (const auto* v = std::get_if<SigParam::Variadic>(&inner->value)) inner = &*v->inner;
    if (const auto* var = std::get_if<SigParam::TypeVar>(&inner->value);
        var && !declared.contains(var->name)) {
      return SignatureError{SignatureError::UndeclaredTypeVar{std::move(name), var->name}};
    }
  }
  if (const auto* var = std::get_if<SigReturn::TypeVar>(&ret.value);
      var && !declared.contains(var->name)) {
    return SignatureError{SignatureError::UndeclaredTypeVar{std::move(name), var->name}};
  }
  return Signature(std::move(name), std::move(type_vars), std::move(params), std::move(ret));
}

namespace {

using Binding = std::pair<std::size_t, SqlType>;
using BindingLists = std::map<std::string, std::vector<Binding>, std::less<>>;

// One call check's working state over a validated signature.
class CallChecker {
 public:
  explicit CallChecker(const Signature& sig) : sig_(sig) {
    // Every declared variable starts with an empty list, so bind can count on finding one.
    for (const auto& decl : sig.type_vars()) lists_.try_emplace(decl.name);
  }

  // The declared constraint of a type variable (its first declaration).
  const TypeConstraint& constraint_of(std::string_view var) const {
    for (const auto& decl : sig_.type_vars()) {
      if (decl.name == var) return decl.constraint;
    }
    invariant_failed("validated in Signature::new");
  }

  void bind(const std::string& var, std::size_t position, const SqlType& type) {
    auto it = lists_.find(var);
    if (it == lists_.end()) invariant_failed("initialised above");
    it->second.emplace_back(position, type);
  }

  // Checks one argument against a non-variadic parameter; nothing on success.
  std::optional<CallError> check_arg(const SigParam& param, std::size_t position,
                                     const SqlType& arg, std::string_view variadic_message) {
    if (const auto* p = std::get_if<SigParam::Type>(&param.value)) {
      if (!p->constraint.accepts(arg)) return mismatch(position, p->constraint, arg);
      return std::nullopt;
    }
    if (const auto* p = std::get_if<SigParam::TypeVar>(&param.value)) {
      const auto& constraint = constraint_of(p->name);
      if (!constraint.accepts(arg)) return mismatch(position, constraint, arg);
      // A type is bound only after it passes the constraint, so a conflict check never sees a
      // rejected type.
      bind(p->name, position, arg);
      return std::nullopt;
    }
    // This is reached only for a variadic parameter. The caller supplies the message that says
    // which case was broken.
    invariant_failed(variadic_message);
  }

  static CallError mismatch(std::size_t position, const TypeConstraint& c, const SqlType& t) {
    return CallError{CallError::ArgTypeMismatch{position, c, t}};
  }

  // Resolves the type variables in declaration order into `bindings`.
  std::optional<CallError> resolve(const WidenFn& widen, std::map<std::string, SqlType>& bindings) {
    // Variables are resolved in declaration order, which fixes which error is reported first.
    for (const auto& decl : sig_.type_vars()) {
      auto it = lists_.find(decl.name);
      // A declared variable that gained no binding is unbound. Example: T is used only in the
      // result and the call gives no expected type.
      if (it == lists_.end() || it->second.empty()) {
        return CallError{CallError::UnboundTypeVar{decl.name}};
      }
      std::vector<Binding> list = std::move(it->second);
      lists_.erase(it);
      // The first binding is the start. When an expected type was bound at position 0, it comes
      // before the arguments.
      SqlType resolved = list.front().second;
      if (std::holds_alternative<TypeConstraint::Numeric>(decl.constraint.value)) {
        // A Numeric variable widens left to right: bindings INT, BIGINT, DOUBLE give
        // widen(widen(INT, BIGINT), DOUBLE).
        for (std::size_t i = 1; i < list.size(); ++i) resolved = widen(resolved, list[i].second);
      } else {
        for (const auto& binding : list) {
          // Any binding that differs from the first is a conflict. The error then lists every
          // binding's position and type, not only the ones that differ.
          if (binding.second == resolved) continue;
          CallError::TypeVarConflict conflict{decl.name, {}, {}};
          for (auto& [position, type] : list) {
            conflict.positions.push_back(position);
            conflict.types.push_back(std::move(type));
          }
          return CallError{std::move(conflict)};
        }
      }
      bindings.insert_or_assign(decl.name, std::move(resolved));
    }
    return std::nullopt;
  }

 private:
  const Signature& sig_;
  BindingLists lists_;
};

}  // namespace

CallResult Signature::check_call_with_expected(std::span<const SqlType> args,
                                               const std::optional<SqlType>& expected,
                                               const WidenFn& widen) const {
  const std::size_t n = params_.size();
  const std::size_t a = args.size();
  const SigParam* variadic_inner = nullptr;
  if (n > 0) {
    if (const auto* v = std::get_if<SigParam::Variadic>(&params_.back().value)) {
      variadic_inner = &*v->inner;
    }
  }
  const std::size_t fixed = variadic_inner ? n - 1 : n;
  // Example: parameters (INT, ...T) give n = 2 and fixed = 1, so a call with no arguments yields
  // TooFewArgs{1, 0}.
  if (a < fixed) return CallError{CallError::TooFewArgs{fixed, a}};
  // A trailing variadic accepts any number of further arguments, including none.
  if (!variadic_inner && a > n) return CallError{CallError::TooManyArgs{n, a}};

  CallChecker checker(*this);
  const auto* ret_var = std::get_if<SigReturn::TypeVar>(&ret_.value);
  // The expected type is used only when the result is a type variable. A mismatch here uses
  // position 0, which stands for the result.
  if (expected && ret_var && !type_vars_.empty()) {
    const auto& constraint = checker.constraint_of(ret_var->name);
    if (!constraint.accepts(*expected)) return CallChecker::mismatch(0, constraint, *expected);
    checker.bind(ret_var->name, 0, *expected);
  }
  for (std::size_t i = 0; i < fixed; ++i) {
    if (auto error = checker.check_arg(
            params_[i], i + 1, args[i],
            "internal error: entered unreachable code: leading can't contain variadic")) {
      return std::move(*error);
    }
  }
  // Each extra argument is checked against the variadic's inner parameter, with positions
  // continuing from the fixed ones.
  for (std::size_t i = fixed; i < a; ++i) {
    if (auto error = checker.check_arg(*variadic_inner, i + 1, args[i],
                                       "internal error: entered unreachable code: nested "
                                       "variadic rejected in Signature::try_new")) {
      return std::move(*error);
    }
  }

  CallCheck check;
  // Resolution runs after every argument has been bound, so each variable sees all of its uses.
  if (auto error = checker.resolve(widen, check.bindings)) return std::move(*error);
  check.result = std::visit(
      Overload{
          [&](const SigReturn::TypeVar& var) -> SqlType {
            auto it = check.bindings.find(var.name);
            if (it == check.bindings.end())
              invariant_failed("type var validated at Signature::new");
            return it->second;
          },
          [](const SigReturn::Type& type) -> SqlType {
            // A declared return constraint gives its concrete type, DOUBLE for Numeric, and
            // UNKNOWN for Ordered or Any.
            return std::visit(
                Overload{
                    [](const TypeConstraint::Concrete& c) { return c.type; },
                    [](const TypeConstraint::Numeric&) { return SqlType(SqlType::Double{}); },
                    [](const auto&) { return SqlType(SqlType::Unknown{}); },
                },
                type.constraint.value);
          },
      },
      ret_.value);
  return check;
}

CallResult Signature::check_call(std::span<const SqlType> args, const WidenFn& widen) const {
  // A plain call has no expected result type, so only the arguments bind type variables.
  return check_call_with_expected(args, std::nullopt, widen);
}

}  // namespace quilm::types
