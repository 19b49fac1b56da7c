/*
 * Works out the result type and nullability of function calls, path calls and as-struct calls from
 * the known function set, built-in signatures and the scope's columns and function signatures.
 * function_call_type classifies the name and tries by_signature for the names in kSignatureRouted.
 * When that yields nothing it falls back to by_identity, which tries fixed results, then
 * first-argument results, then a few per-function rules. Arguments are typed lazily through
 * Arguments, so each argument is typed at most once per call and only if some rule asks for it.
 * path_call_type reads a function's declared return type, and may extend a struct result with the
 * columns of the relation its struct argument names.
 */
#include "typing/call_types.hpp"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "types/overload.hpp"
#include "base/text.hpp"
#include "typing/row_requirements.hpp"
#include "types/builtins.hpp"
#include "types/known_functions.hpp"

namespace quilm::typing {

namespace {

using parser::Expression;
using types::KnownFunction;
using types::SqlType;
using types::SqlTypeKind;

ExprType not_null(SqlType type) { return ExprType{std::move(type), false}; }
ExprType nullable(SqlType type) { return ExprType{std::move(type), true}; }

// NULL and unknown say nothing about the wanted type, so the widening and IFNULL rules below skip
// or replace them.
bool is_null_or_unknown(const SqlType& t) {
  return t.kind() == SqlTypeKind::Null || t.kind() == SqlTypeKind::Unknown;
}

// The call's arguments, each typed at most once and only when a rule asks for it.
class Arguments {
 public:
  // Copies the call's argument expressions; types_ starts with one empty slot per argument,
  // meaning not typed yet.
  Arguments(const parser::FunctionCall& call, const TypeContext& scope, TypingDepth depth)
      : exprs_(call.args()), types_(exprs_.size()), scope_(scope), depth_(depth) {}

  std::size_t size() const { return exprs_.size(); }
  // Types argument i on its first request, one level deeper than the call, and caches the outcome,
  // a failed one included, so a second request never retypes it. i must be below size().
  const std::optional<ExprType>& type(std::size_t i) {
    if (!types_[i]) types_[i] = infer_expr_type(exprs_[i], scope_, depth_.deeper());
    return *types_[i];
  }
  // The type of argument i when the call has it and it is typed.
  const ExprType* typed(std::size_t i) {
    // An index past the last argument gives nullptr, so rules may ask for arguments a call lacks.
    // The pointer refers into types_, which is never resized, so it stays valid while this
    // Arguments lives.
    if (i >= size()) return nullptr;
    const auto& t = type(i);
    return t ? &*t : nullptr;
  }
  // The type the definite arguments widen to, as the branches of CASE do (DECIMAL(10,2) and
  // DECIMAL(12,4) to DECIMAL(12,4)); the first one's when some share no type with the others.
  std::optional<SqlType> widened_definite() {
    // first points at the first definite argument's cached type, so that type can still be
    // returned if a later widening fails.
    const ExprType* first = nullptr;
    std::optional<ExprType> widest;
    for (std::size_t i = 0; i < size(); ++i) {
      const ExprType* t = typed(i);
      if (!t || is_null_or_unknown(t->ty)) continue;
      if (!first) {
        first = t;
        widest = *t;
        continue;
      }
      widest = unify_types(*widest, *t);
      // When two definite types share no type, unify yields NULL or unknown and the first
      // argument's type is returned: INTEGER followed by a type it cannot unify with gives
      // INTEGER.
      if (is_null_or_unknown(widest->ty)) return first->ty;
    }
    // With no definite argument (each one untyped, NULL or unknown) there is no type, and callers
    // pick their own fallback.
    if (!first) return std::nullopt;
    return std::move(widest->ty);
  }

 private:
  std::vector<Expression> exprs_;
  // Outer optional: typed yet or not; inner: what typing gave, empty when the argument could not
  // be typed.
  std::vector<std::optional<std::optional<ExprType>>> types_;
  const TypeContext& scope_;
  TypingDepth depth_;
};

// The names whose result is decided by their built-in signature and the call's argument types.
constexpr std::array<std::string_view, 14> kSignatureRouted = {"AVG",
                                                               "MIN",
                                                               "MAX",
                                                               "ABS",
                                                               "NOW",
                                                               "COUNT",
                                                               "LOWER",
                                                               "UPPER",
                                                               "TRIM",
                                                               "DATE",
                                                               "DATE_TRUNC",
                                                               "CURRENT_DATE",
                                                               "CURRENT_TIMESTAMP",
                                                               "CONCAT"};

std::optional<ExprType> by_signature(std::string_view upper, Arguments& args,
                                     const TypeContext& scope) {
  bool routed = false;
  // Membership is tested against the upper-cased name; any other name goes straight to the
  // identity rules.
  for (std::string_view name : kSignatureRouted) routed = routed || name == upper;
  if (!routed) return std::nullopt;
  auto signature = types::builtin_signature(upper);
  if (!signature) return std::nullopt;
  std::vector<SqlType> arg_types;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ExprType* t = args.typed(i);
    // A single untyped argument makes the signature unusable, and the call falls back to
    // by_identity.
    if (!t) return std::nullopt;
    arg_types.push_back(t->ty);
  }
  // The scope's expected result type is passed to the signature check; a failing check also falls
  // back to by_identity.
  types::CallResult checked =
      signature->check_call_with_expected(arg_types, scope.expected_result(), unify_cloned);
  if (!checked) return std::nullopt;
  // Nullability is not taken from the signature: the four names listed are never NULL, ABS follows
  // its argument, and every other routed name may be NULL.
  bool is_nullable = true;
  if (upper == "NOW" || upper == "COUNT" || upper == "CURRENT_DATE" ||
      upper == "CURRENT_TIMESTAMP") {
    is_nullable = false;
  } else if (upper == "ABS" && args.size() > 0) {
    // The loop above typed every argument, so typed(0) is non-null here.
    is_nullable = args.typed(0)->nullable;
  }
  return ExprType{std::move(checked).value().result, is_nullable};
}

// The result of a function whose type does not depend on its arguments; none for any other.
std::optional<ExprType> fixed_result(KnownFunction id) {
  using F = KnownFunction;
  // Counts, ranks, clock functions and CURRENT_DATE are never NULL. Names that are also
  // signature-routed, such as COUNT or CONCAT, reach this switch only when by_signature gives
  // nothing.
  switch (id) {
    case F::Count:
    case F::ApproxCountDistinct:
    case F::RowNumber:
    case F::Rank:
    case F::DenseRank:
    case F::Ntile:
      return not_null(SqlType::BigInt{});
    case F::CumeDist:
    case F::PercentRank:
    case F::Pi:
    case F::Random:
      return not_null(SqlType::Double{});
    case F::Now:
    case F::CurrentTimestamp:
      return not_null(SqlType::timestamp(false));
    case F::CurrentDate:
      return not_null(SqlType::Date{});
    case F::JsonContains:
      return not_null(SqlType::Boolean{});
    case F::Extract:
    case F::DatePart:
    case F::Year:
    case F::Month:
    case F::Day:
    case F::Dayofweek:
    case F::Quarter:
    case F::Length:
    case F::CharLength:
    case F::CharacterLength:
    case F::Position:
    case F::Strpos:
    case F::JsonArrayLength:
      return nullable(SqlType::BigInt{});
    case F::JsonObjectKeys:
      return nullable(SqlType::array_of(SqlType::Text{}));
    case F::StringAgg:
    case F::GroupConcat:
    case F::Listagg:
    case F::Concat:
    case F::Upper:
    case F::Lower:
    case F::Trim:
    case F::Ltrim:
    case F::Rtrim:
    case F::Substring:
    case F::Substr:
    case F::ToChar:
    case F::Replace:
    case F::Translate:
    case F::Reverse:
    case F::Repeat:
    case F::Lpad:
    case F::Rpad:
    case F::Initcap:
    case F::QuoteIdent:
    case F::QuoteLiteral:
    case F::Left:
    case F::Right:
    case F::SplitPart:
    case F::JsonObject:
    case F::JsonArray:
    case F::ToJson:
    case F::JsonExtract:
    case F::JsonExtractText:
      return nullable(SqlType::Text{});
    case F::BoolAnd:
    case F::BoolOr:
    case F::Every:
      return nullable(SqlType::Boolean{});
    case F::Date:
    case F::MakeDate:
      return nullable(SqlType::Date{});
    case F::DateTrunc:
    case F::MakeTimestamp:
    case F::MakeTimestamptz:
      return nullable(SqlType::timestamp(false));
    case F::MakeTime:
      return nullable(SqlType::Time{});
    case F::Age:
      return nullable(SqlType::Interval{});
    case F::Sign:
      return nullable(SqlType::SmallInt{});
    default:
      return std::nullopt;
  }
}

// The result of a function that gives its first argument's type (or, untyped, a fallback); none
// for any other.
std::optional<ExprType> first_argument_result(KnownFunction id, Arguments& args) {
  using F = KnownFunction;
  // The first argument's type when typed, else `fallback`; nullable either way.
  auto first_or = [&](SqlType fallback) {
    const ExprType* t = args.typed(0);
    return nullable(t ? t->ty : std::move(fallback));
  };
  // An untyped or missing first argument gives the fallback. The result is nullable even over a
  // NOT NULL argument, except for ABS, ROUND and the truncations below.
  switch (id) {
    case F::Min:
    case F::Max:
    case F::AnyValue:
    case F::First:
    case F::Last:
    case F::Lag:
    case F::Lead:
    case F::FirstValue:
    case F::LastValue:
    case F::NthValue:
    case F::Mode:
      return first_or(SqlType::Unknown{});
    case F::Nullif:
    case F::Greatest:
    case F::Least:
      // Example: GREATEST over DECIMAL(10,2) and DECIMAL(12,4) widens to DECIMAL(12,4). With no
      // definite argument these three fall back to the first argument's type, or unknown.
      if (std::optional<SqlType> widened = args.widened_definite()) return nullable(*widened);
      return first_or(SqlType::Unknown{});
    case F::BitAnd:
    case F::BitOr:
    case F::BitXor:
      return first_or(SqlType::BigInt{});
    case F::Median:
      return first_or(SqlType::Double{});
    case F::Mod:
      return first_or(SqlType::Integer{});
    case F::ArrayAgg: {
      const ExprType* t = args.typed(0);
      // An untyped first argument still yields an array, of unknown elements.
      return nullable(SqlType::array_of(t ? t->ty : SqlType(SqlType::Unknown{})));
    }
    case F::Abs:
    case F::Round:
    case F::Trunc:
    case F::Truncate: {
      // The first argument itself (type and flag) when typed, else DOUBLE.
      const ExprType* t = args.typed(0);
      // The argument's ExprType is returned unchanged, so a NOT NULL argument gives a NOT NULL
      // result.
      return t ? *t : nullable(SqlType::Double{});
    }
    default:
      return std::nullopt;
  }
}

// SUM: DOUBLE over floating point, a DECIMAL of 38 digits over a DECIMAL, else BIGINT.
ExprType sum_result(Arguments& args) {
  const ExprType* t = args.typed(0);
  if (t && (t->ty.is<SqlType::Float>() || t->ty.is<SqlType::Double>()))
    return nullable(SqlType::Double{});
  // Example: SUM over DECIMAL(10,2) gives DECIMAL(38,2), keeping the scale. An untyped argument,
  // or any type that is neither floating point nor DECIMAL, gives BIGINT.
  if (const auto* d = t ? t->ty.get_if<SqlType::Decimal>() : nullptr)
    return nullable(SqlType::decimal(38, d->scale));
  return nullable(SqlType::BigInt{});
}

// CEIL, FLOOR: a DECIMAL without its fraction, else DOUBLE, as nullable as the argument.
ExprType rounded_up_or_down_result(Arguments& args) {
  const ExprType* t = args.typed(0);
  if (!t) return nullable(SqlType::Double{});
  // DECIMAL(10,2) becomes DECIMAL(10,0), keeping the precision; an untyped argument gives a
  // nullable DOUBLE.
  if (const auto* d = t->ty.get_if<SqlType::Decimal>())
    return ExprType{SqlType::decimal(d->precision, 0), t->nullable};
  return ExprType{SqlType::Double{}, t->nullable};
}

// COALESCE: the arguments' widened type, not null when any argument is not.
ExprType coalesce_result(Arguments& args) {
  std::optional<SqlType> widened = args.widened_definite();
  // An untyped argument counts as possibly NULL. Example: COALESCE of a nullable INTEGER and a NOT
  // NULL INTEGER literal is NOT NULL; if every argument is nullable or untyped, the result is
  // nullable.
  bool some_not_null = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ExprType* t = args.typed(i);
    some_not_null = some_not_null || (t && !t->nullable);
  }
  return ExprType{widened ? std::move(*widened) : SqlType(SqlType::Unknown{}), !some_not_null};
}

// IFNULL: the first argument's type unless it is NULL or unknown, else the second's.
ExprType ifnull_result(Arguments& args) {
  const ExprType* a = args.typed(0);
  const ExprType* b = args.typed(1);
  SqlType type = SqlType::Unknown{};
  // A NULL or unknown first argument hands the type to the second, even when the second is itself
  // NULL or unknown.
  if (a && !is_null_or_unknown(a->ty)) {
    type = a->ty;
  } else if (b) {
    type = b->ty;
  }
  bool is_nullable = true;
  // Both typed: NULL only when both may be; one typed: that one's flag; neither: nullable.
  if (a && b) {
    is_nullable = a->nullable && b->nullable;
  } else if (a || b) {
    is_nullable = (a ? a : b)->nullable;
  }
  return ExprType{std::move(type), is_nullable};
}

std::optional<ExprType> by_identity(KnownFunction id, Arguments& args) {
  using F = KnownFunction;
  // Order matters: a name found in fixed_result never reaches the first-argument rules or the
  // switch below.
  if (std::optional<ExprType> fixed = fixed_result(id)) return fixed;
  if (std::optional<ExprType> first = first_argument_result(id, args)) return first;
  switch (id) {
    case F::Sum:
      return sum_result(args);
    case F::Ceil:
    case F::Ceiling:
    case F::Floor:
      return rounded_up_or_down_result(args);
    case F::Coalesce:
      return coalesce_result(args);
    case F::Ifnull:
      return ifnull_result(args);
    // Unknown gives no type; any other known function not handled above is taken to return a
    // nullable DOUBLE.
    case F::Unknown:
      return std::nullopt;
    default:
      return nullable(SqlType::Double{});
  }
}

// The columns of the relation named by a struct argument, as (name, type) pairs.
std::vector<types::ColumnItem> relation_columns_named(const TypeContext& scope,
                                                      std::string_view text) {
  std::vector<types::ColumnItem> out;
  for (const ScopeColumn& column : scope.columns_of(text)) {
    // Only each column's SqlType is kept; its nullability is dropped.
    out.emplace_back(std::string(column.name), column.type->ty);
  }
  return out;
}

// The argument bound to parameter `position` (0-based) named `name`: positional when the call has
// that many positional arguments, else the named argument of that name.
std::optional<Expression> bound_argument(const parser::QuilmPathCall& call, std::size_t position,
                                         std::string_view name) {
  auto list = call.arg_list();
  if (!list) return std::nullopt;
  std::vector<Expression> positional = list->positional_args();
  // Example: for position 1 and positional arguments (a, b), b is returned. With only (a), the
  // first named argument whose name equals `name` is used.
  if (positional.size() > position) return positional[position];
  for (parser::NamedParam named : parser::children_as<parser::NamedParam>(list->syntax())) {
    if (named.name() == name) return named.first_expr();
  }
  return std::nullopt;
}

// A struct result with a named tail: its fields, followed by the columns of the struct argument
// that the struct parameter with the same tail leaves over.
SqlType extended_struct(const parser::QuilmPathCall& call, const TypeContext& scope,
                        const types::FunctionSig& signature,
                        const types::SigType::ExprStruct& result, std::string_view tail) {
  const SqlType unknown = SqlType::Unknown{};
  const types::SigType::ExprStruct* param_struct = nullptr;
  std::size_t position = 0;
  // Only the first parameter whose type parsed and is a struct shape is used. Its position indexes
  // both the parameters and the call's arguments.
  for (; position < signature.params.size(); ++position) {
    const types::SigTypeSlot& slot = signature.params[position].type;
    if (slot && slot->ok()) {
      param_struct = std::get_if<types::SigType::ExprStruct>(&slot->value().value);
      if (param_struct) break;
    }
  }
  if (!param_struct) return unknown;
  auto argument = bound_argument(call, position, signature.params[position].name);
  if (!argument) return unknown;
  // The argument's text is looked up as a relation name in scope; an empty text, or a relation
  // with no columns, gives unknown.
  std::string_view text = trim_unicode(argument->text());
  if (text.empty()) return unknown;
  std::vector<types::ColumnItem> columns = relation_columns_named(scope, text);
  if (columns.empty()) return unknown;
  // The parameter's fields and tail are matched against the relation's columns; a failed match
  // gives unknown.
  RowMatch match = row_requirement_mismatch(param_struct->fields, columns, param_struct->tail);
  if (!match) return unknown;
  const auto* param_tail = std::get_if<types::TailKind::Named>(&param_struct->tail.value);
  // The struct is extended only when the parameter's tail is named, has the same name as the
  // result's tail, and the match holds a value.
  if (!param_tail || param_tail->name != tail || !match.value()) return unknown;
  std::vector<types::StructField> fields = result.fields;
  // The result's own fields come first, then the matched columns in the order the match gives
  // them.
  for (auto& [name, type] : match.value()->columns) fields.push_back({name, type});
  return SqlType::struct_of(std::move(fields));
}

}  // namespace

std::optional<ExprType> function_call_type(const parser::FunctionCall& call,
                                           const TypeContext& scope, TypingDepth depth) {
  // Depth is checked before any argument is typed, which bounds recursion through infer_expr_type.
  if (depth.exhausted()) return std::nullopt;
  auto name = call.name();
  if (!name) return std::nullopt;
  // The name is classified as written, while by_signature receives the upper-cased name.
  KnownFunction id = types::classify_function_name(*name);
  if (id == KnownFunction::Unknown) return std::nullopt;
  Arguments args(call, scope, depth);
  if (auto typed = by_signature(unicode_upper(*name), args, scope)) return typed;
  // by_identity reuses any argument types that by_signature already cached in args.
  return by_identity(id, args);
}

std::optional<ExprType> path_call_type(const parser::QuilmPathCall& call, const TypeContext& scope,
                                       TypingDepth depth) {
  if (depth.exhausted()) return std::nullopt;
  std::vector<std::string_view> segments = call.segments();
  if (segments.empty()) return std::nullopt;
  // Only the last path segment is looked up among the scope's functions.
  const types::FunctionSig* signature = scope.function(segments.back());
  if (!signature) return std::nullopt;
  // A return type that is missing or failed to parse gives a nullable unknown, not none, so the
  // call still gets a type.
  if (!signature->ret || !signature->ret->ok()) return nullable(SqlType::Unknown{});
  using types::SigType;
  // Path call results are always nullable. A concrete constraint gives its type, a numeric one
  // DOUBLE, and a struct shape its fields, extended when its tail is named. Any other shape gives
  // unknown.
  return nullable(std::visit(
      types::Overload{
          [](const SigType::Expr& e) -> SqlType {
            if (const auto* c = std::get_if<types::TypeConstraint::Concrete>(&e.constraint.value))
              return c->type;
            if (std::holds_alternative<types::TypeConstraint::Numeric>(e.constraint.value))
              return SqlType::Double{};
            return SqlType::Unknown{};
          },
          [&](const SigType::ExprStruct& s) -> SqlType {
            if (const auto* named = std::get_if<types::TailKind::Named>(&s.tail.value))
              return extended_struct(call, scope, *signature, s, named->name);
            return SqlType::struct_of(s.fields);
          },
          [](const auto&) -> SqlType { return SqlType::Unknown{}; },
      },
      signature->ret->value().value));
}

std::optional<ExprType> as_struct_type(const parser::QuilmAsStructCall& call,
                                       const TypeContext& scope) {
  auto alias = call.alias();
  if (!alias) return std::nullopt;
  std::vector<std::string_view> except = call.except_columns();
  // Columns are looked up by the alias; an alias that names no columns gives none.
  std::vector<ScopeColumn> columns = scope.columns_of(*alias);
  if (columns.empty()) return std::nullopt;
  std::vector<types::StructField> fields;
  for (const ScopeColumn& column : columns) {
    bool excepted = false;
    // Excepted names are compared exactly with column names; excepting every column leaves an
    // empty struct.
    for (std::string_view e : except) excepted = excepted || e == column.name;
    if (!excepted) fields.push_back({std::string(column.name), column.type->ty});
  }
  // The struct value itself is never NULL, whatever its fields' nullability.
  return not_null(SqlType::struct_of(std::move(fields)));
}

}  // namespace quilm::typing
