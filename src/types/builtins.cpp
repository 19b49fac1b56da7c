/*
 * Turns a table of built-in function rows into shared Signature objects keyed by name. Each row
 * gives a name, a kind (scalar, aggregate or window), an optional constraint for the single type
 * variable T, the parameters as comma-separated text and a result. The small parsers below read
 * those strings into type variables, parameters and a return. Any name they do not know ends in
 * invariant_failed instead of being skipped. builtin_signature builds the map once on first use
 * and then answers upper-cased lookups from it.
 */
#include "types/builtins.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "types/invariant.hpp"
#include "base/text.hpp"

namespace quilm::types {

namespace {

// One-letter aliases keep each table row on one line.
constexpr FunctionKind S = FunctionKind::Scalar;
constexpr FunctionKind A = FunctionKind::Agg;
constexpr FunctionKind W = FunctionKind::Window;

// In build order.
constexpr std::array<BuiltinRow, 99> kRows = {{
    {"SUM", A, "Numeric", "T", "T"},
    {"AVG", A, "Numeric", "T", "DOUBLE"},
    {"MIN", A, "Ordered", "T", "T"},
    {"MAX", A, "Ordered", "T", "T"},
    {"COUNT", A, "", "Any", "BIGINT"},
    {"ROW_NUMBER", W, "", "", "BIGINT"},
    {"RANK", W, "", "", "BIGINT"},
    {"DENSE_RANK", W, "", "", "BIGINT"},
    {"LAG", W, "Any", "T", "T"},
    {"LEAD", W, "Any", "T", "T"},
    {"COALESCE", S, "Any", "...T", "T"},
    {"GREATEST", S, "Ordered", "...T", "T"},
    {"LEAST", S, "Ordered", "...T", "T"},
    {"NULLIF", S, "Any", "T, T", "T"},
    {"IFNULL", S, "Any", "T, T", "T"},
    {"ABS", S, "Numeric", "T", "T"},
    {"POWER", S, "", "DOUBLE, DOUBLE", "DOUBLE"},
    {"SQRT", S, "", "DOUBLE", "DOUBLE"},
    {"LOG", S, "", "DOUBLE", "DOUBLE"},
    {"LN", S, "", "DOUBLE", "DOUBLE"},
    {"ROUND", S, "", "DOUBLE", "DOUBLE"},
    {"CEIL", S, "", "DOUBLE", "DOUBLE"},
    {"FLOOR", S, "", "DOUBLE", "DOUBLE"},
    {"LOWER", S, "", "TEXT", "TEXT"},
    {"UPPER", S, "", "TEXT", "TEXT"},
    {"LENGTH", S, "", "TEXT", "INTEGER"},
    {"SUBSTRING", S, "", "TEXT, INTEGER, INTEGER", "TEXT"},
    {"TRIM", S, "", "TEXT", "TEXT"},
    {"CONCAT", S, "", "...TEXT", "TEXT"},
    {"DATE_TRUNC", S, "", "TEXT, TIMESTAMP", "TIMESTAMP"},
    {"EXTRACT", S, "", "TEXT, TIMESTAMP", "INTEGER"},
    {"DATE", S, "", "TIMESTAMP", "DATE"},
    {"NOW", S, "", "", "TIMESTAMP"},
    {"CURRENT_DATE", S, "", "", "DATE"},
    {"CURRENT_TIMESTAMP", S, "", "", "TIMESTAMP"},
    {"STRING_AGG", A, "", "TEXT, TEXT", "TEXT"},
    {"LISTAGG", A, "Any", "T, TEXT", "TEXT"},
    {"ARRAY_AGG", A, "Any", "T", "UNKNOWN"},
    {"MEDIAN", A, "Numeric", "T", "DOUBLE"},
    {"STDDEV", A, "Numeric", "T", "DOUBLE"},
    {"STDDEV_POP", A, "Numeric", "T", "DOUBLE"},
    {"STDDEV_SAMP", A, "Numeric", "T", "DOUBLE"},
    {"VARIANCE", A, "Numeric", "T", "DOUBLE"},
    {"VAR_POP", A, "Numeric", "T", "DOUBLE"},
    {"VAR_SAMP", A, "Numeric", "T", "DOUBLE"},
    {"BOOL_AND", A, "", "BOOLEAN", "BOOLEAN"},
    {"BOOL_OR", A, "", "BOOLEAN", "BOOLEAN"},
    {"BIT_AND", A, "Numeric", "T", "T"},
    {"BIT_OR", A, "Numeric", "T", "T"},
    {"BIT_XOR", A, "Numeric", "T", "T"},
    {"ANY_VALUE", A, "Any", "T", "T"},
    {"APPROX_COUNT_DISTINCT", A, "", "Any", "BIGINT"},
    {"NTILE", W, "", "BIGINT", "BIGINT"},
    {"FIRST_VALUE", W, "Any", "T", "T"},
    {"LAST_VALUE", W, "Any", "T", "T"},
    {"NTH_VALUE", W, "Any", "T, BIGINT", "T"},
    {"CUME_DIST", W, "", "", "DOUBLE"},
    {"PERCENT_RANK", W, "", "", "DOUBLE"},
    {"LTRIM", S, "", "TEXT", "TEXT"},
    {"RTRIM", S, "", "TEXT", "TEXT"},
    {"CHAR_LENGTH", S, "", "TEXT", "BIGINT"},
    {"CHARACTER_LENGTH", S, "", "TEXT", "BIGINT"},
    {"REPLACE", S, "", "TEXT, TEXT, TEXT", "TEXT"},
    {"LPAD", S, "", "TEXT, BIGINT, TEXT", "TEXT"},
    {"RPAD", S, "", "TEXT, BIGINT, TEXT", "TEXT"},
    {"REPEAT", S, "", "TEXT, BIGINT", "TEXT"},
    {"SUBSTR", S, "", "TEXT, BIGINT", "TEXT"},
    {"SPLIT_PART", S, "", "TEXT, TEXT, BIGINT", "TEXT"},
    {"STRPOS", S, "", "TEXT, TEXT", "BIGINT"},
    {"LEFT", S, "", "TEXT, BIGINT", "TEXT"},
    {"RIGHT", S, "", "TEXT, BIGINT", "TEXT"},
    {"EXP", S, "", "DOUBLE", "DOUBLE"},
    {"LOG10", S, "", "DOUBLE", "DOUBLE"},
    {"LOG2", S, "", "DOUBLE", "DOUBLE"},
    {"MOD", S, "Numeric", "T, T", "T"},
    {"SIGN", S, "", "DOUBLE", "DOUBLE"},
    {"SIN", S, "", "DOUBLE", "DOUBLE"},
    {"COS", S, "", "DOUBLE", "DOUBLE"},
    {"TAN", S, "", "DOUBLE", "DOUBLE"},
    {"ATAN", S, "", "DOUBLE", "DOUBLE"},
    {"ATAN2", S, "", "DOUBLE, DOUBLE", "DOUBLE"},
    {"SINH", S, "", "DOUBLE", "DOUBLE"},
    {"COSH", S, "", "DOUBLE", "DOUBLE"},
    {"TANH", S, "", "DOUBLE", "DOUBLE"},
    {"PI", S, "", "", "DOUBLE"},
    {"DATE_PART", S, "", "TEXT, TIMESTAMP", "DOUBLE"},
    {"DATE_ADD", S, "", "DATE, INTERVAL", "DATE"},
    {"DATE_SUB", S, "", "DATE, INTERVAL", "DATE"},
    {"MAKE_DATE", S, "", "BIGINT, BIGINT, BIGINT", "DATE"},
    {"MAKE_TIMESTAMP", S, "", "BIGINT, BIGINT, BIGINT, BIGINT, BIGINT, DOUBLE", "TIMESTAMP"},
    {"AGE", S, "", "TIMESTAMP, TIMESTAMP", "INTERVAL"},
    {"LIKE", S, "", "TEXT, TEXT", "BOOLEAN"},
    {"ILIKE", S, "", "TEXT, TEXT", "BOOLEAN"},
    {"IS_NULL", S, "Any", "T", "BOOLEAN"},
    {"IS_NOT_NULL", S, "Any", "T", "BOOLEAN"},
    {"BETWEEN", S, "Ordered", "T, T, T", "BOOLEAN"},
    {"IN", S, "Any", "T, T", "BOOLEAN"},
    {"EXISTS", S, "Any", "T", "BOOLEAN"},
    {"CAST", S, "Any", "T", "UNKNOWN"},
}};

constexpr std::string_view kMalformed = "malformed built-in signature";

// Every parse failure goes through here with the same prefix. Being [[noreturn]], it can end a
// function that must return a value, as at the end of named_type.
[[noreturn]] void malformed(std::string_view detail) {
  invariant_failed(std::string(kMalformed) + ": " + std::string(detail));
}

// The types the table names: TEXT is the TEXT variant here, not VARCHAR.
SqlType named_type(std::string_view name) {
  if (name == "BOOLEAN") return SqlType::Boolean{};
  if (name == "INTEGER") return SqlType::Integer{};
  if (name == "BIGINT") return SqlType::BigInt{};
  if (name == "DOUBLE") return SqlType::Double{};
  if (name == "TEXT") return SqlType::Text{};
  if (name == "DATE") return SqlType::Date{};
  if (name == "TIMESTAMP") return SqlType::timestamp(false);
  if (name == "INTERVAL") return SqlType::Interval{};
  if (name == "UNKNOWN") return SqlType::Unknown{};
  // Names match exactly and case-sensitively, so a name missing from the list above, such as
  // "text" in lower case, is an invariant failure.
  malformed("unknown type name " + std::string(name));
}

// Returns nothing instead of failing, so that param_from_token can fall through to concrete types.
// Only signature_from_row turns a missing constraint into a failure.
std::optional<TypeConstraint> named_constraint(std::string_view name) {
  if (name == "Numeric") return TypeConstraint::numeric();
  if (name == "Ordered") return TypeConstraint::ordered();
  if (name == "Any") return TypeConstraint::any();
  return std::nullopt;
}

SigParam param_from_token(std::string_view token) {
  // "...T" strips the three dots and recurses on "T", giving a variadic type-variable parameter;
  // "...TEXT" gives a variadic concrete TEXT.
  if (token.starts_with("...")) return SigParam::variadic(param_from_token(token.substr(3)));
  // "T" is tested before the constraint names and the types, so it always means the type variable.
  if (token == "T") return SigParam::type_var("T");
  // A constraint written as a parameter, such as COUNT's "Any", accepts a type of that constraint
  // without binding T.
  if (auto constraint = named_constraint(token)) return SigParam::of(std::move(*constraint));
  return SigParam::of(TypeConstraint::concrete(named_type(token)));
}

// "TEXT, INTEGER, INTEGER" splits at each comma and each piece is trimmed, giving three
// parameters; empty text, as for NOW, gives none.
std::vector<SigParam> params_from_text(std::string_view text) {
  std::vector<SigParam> params;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    params.push_back(param_from_token(trim_unicode(text.substr(0, comma))));
    // The npos case must be checked: npos + 1 wraps to 0, so substr would return the whole last
    // piece again and the loop would never end.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return params;
}

Signature signature_from_row(const BuiltinRow& row) {
  std::vector<TypeVarDecl> type_vars;
  // Only a row with a constraint declares T; parameters or a result naming T in a row without one
  // are left for try_new to judge.
  if (!row.type_var.empty()) {
    auto constraint = named_constraint(row.type_var);
    if (!constraint) malformed("unknown constraint " + std::string(row.type_var));
    type_vars.push_back({"T", std::move(*constraint)});
  }
  // A result of "T" returns the declared variable; any other result must be a type known to
  // named_type.
  SigReturn ret = row.result == "T"
                      ? SigReturn::type_var("T")
                      : SigReturn::of(TypeConstraint::concrete(named_type(row.result)));
  auto sig = Signature::try_new(std::string(row.name), std::move(type_vars),
                                params_from_text(row.params), std::move(ret));
  // Whatever try_new rejects becomes an invariant failure carrying its debug text.
  if (!sig) malformed(sig.error().debug_string());
  sig.value().set_kind(row.kind);
  return std::move(sig).value();
}

}  // namespace

BuiltinSignatureMap build_signature_map(std::span<const BuiltinRow> rows) {
  BuiltinSignatureMap map;
  for (const auto& row : rows) {
    auto sig = std::make_shared<const Signature>(signature_from_row(row));
    // insert_or_assign lets a later row with the same name replace an earlier one, which is why
    // the table's build order matters. Keys are the names as written in the rows.
    map.insert_or_assign(sig->name(), std::move(sig));
  }
  return map;
}

// Builds a new map on every call; builtin_signature keeps its own single copy.
BuiltinSignatureMap builtin_signature_table() { return build_signature_map(kRows); }

std::shared_ptr<const Signature> builtin_signature(std::string_view name) {
  // Lookups fold ASCII letters to upper case, so "sum" and "Sum" both find "SUM".
  std::string key = ascii_upper(name);
  // Built by the first caller; concurrent first callers wait for it, later ones only read.
  static const BuiltinSignatureMap BUILTIN_SIGNATURES = builtin_signature_table();
  auto it = BUILTIN_SIGNATURES.find(key);
  // An unknown name gives null; a found signature is shared with the map, not copied.
  return it == BUILTIN_SIGNATURES.end() ? nullptr : it->second;
}

}  // namespace quilm::types
