/*
 * Derives an ExprType for an expression from its syntax tree and a TypeContext scope.
 * infer_expr_type is the entry point. It sends leaves straight to column or literal typing, strips
 * parentheses, asks typing_form which construct the expression is, and hands it to that
 * construct's helper; the helpers recurse back through infer_expr_type with depth.deeper(), so an
 * exhausted depth yields no type. Arithmetic chains are typed bottom-up in loops by
 * binary_expr_type and operator_chain_types rather than by recursion. unify_types merges branch
 * and element types, and classify_expr_kind separately walks an expression from a worklist to find
 * its function kind.
 */
#include "typing/expr_typing.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "typing/call_types.hpp"
#include "typing/expr_forms.hpp"
#include "typing/type_scopes.hpp"
#include "types/builtins.hpp"
#include "types/type_parse.hpp"

namespace quilm::typing {

// The helpers of the typing rules are kept out of line ([[gnu::noinline]]): inlined into
// infer_expr_type, their locals would widen every frame of a deep recursion.
namespace {

using parser::BinaryExpr;
using parser::CaseExpr;
using parser::CstNode;
using parser::Expression;
using types::SqlType;
using types::SqlTypeKind;
using K = parser::SyntaxKind;

// Literals go through not_null, except NULL itself; operator, subscript and subquery results go
// through nullable.
ExprType not_null(SqlType type) { return ExprType{std::move(type), false}; }
ExprType nullable(SqlType type) { return ExprType{std::move(type), true}; }

// Null and Unknown carry no type to unify with, so CASE and unify_types let the other side win
// over them.
bool is_null_or_unknown(const SqlType& t) {
  return t.kind() == SqlTypeKind::Null || t.kind() == SqlTypeKind::Unknown;
}

// Compares against a word that is already lower case; the size check first skips lowering texts
// that cannot match.
bool equals_ascii_ci(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && ascii_lower(text) == lower;
}

// ---- Literals ----

// An optional sign and one or more ASCII digits whose value fits a signed 64-bit integer.
std::optional<std::int64_t> parse_i64(std::string_view t) {
  // The sign is taken off first, so the digit loop sees only digits; a lone sign is rejected.
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // A negative value may reach one more than INT64_MAX, so its magnitude limit is 2^63.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;  // |INT64_MIN|, INT64_MAX
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value * 10 + digit stays within limit, so the unsigned value
    // never overflows; with limit 2^63 - 1 and value 922337203685477580, digit 7 passes and digit
    // 8 fails.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Magnitude 2^63 cannot be negated as an int64, so it maps straight to the minimum.
  if (negative)
    return value == limit ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

// Unsigned digits only, with no sign allowed; literal_type uses it for integers above INT64_MAX,
// which still type as BIGINT if they fit 64 unsigned bits.
bool fits_u64_digits(std::string_view t) {
  if (t.empty()) return false;
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

[[gnu::noinline]] std::optional<ExprType> decimal_literal(std::string_view t) {
  // An exponent makes the literal DOUBLE, e.g. 1.5e3.
  if (t.find_first_of("eE") != std::string_view::npos) return not_null(types::SqlType::Double{});
  std::size_t dot = t.find('.');
  // A second dot also gives DOUBLE rather than a DECIMAL.
  if (t.find('.', dot + 1) != std::string_view::npos) return not_null(types::SqlType::Double{});
  std::string_view integral = t.substr(0, dot);
  std::string_view fraction = t.substr(dot + 1);
  // Leading minus signs are not digits, so precision counts from the first non-minus character:
  // -12.345 has integral -12 and fraction 345, giving DECIMAL(5,3).
  std::size_t minus = integral.find_first_not_of('-');
  if (minus == std::string_view::npos) minus = integral.size();
  // Both counts are capped at 38 digits.
  auto scale = static_cast<std::uint8_t>(std::min<std::size_t>(fraction.size(), 38));
  auto precision = static_cast<std::uint8_t>(
      std::min<std::size_t>(integral.size() - minus + fraction.size(), 38));
  return not_null(SqlType::decimal(precision, scale));
}

// DATE '...', TIMESTAMP '...', TIME '...', INTERVAL '...'. Only the head of the text matters, so
// only its first characters are upper-cased: a longer text upper-cases to at least as many bytes.
[[gnu::noinline]] std::optional<ExprType> typed_literal(std::string_view t) {
  // Sixteen characters cover the longest keyword, TIMESTAMP, plus the space or quote after it.
  constexpr std::size_t kHeadChars = 16;
  std::size_t end = 0;
  for (std::size_t chars = 0; end < t.size() && chars < kHeadChars; ++chars) {
    // Steps by whole UTF-8 sequences, so the cut never splits a character before upper-casing.
    end += decode_utf8(t, end).len;
  }
  std::string u = unicode_upper(t.substr(0, end));
  auto keyword = [&](std::string_view word, std::size_t min_length) {
    // The keyword must be followed by a space or quote, so a name such as DATED does not match;
    // min_length is the word plus that one character.
    if (u.size() < min_length || u.size() <= word.size() || !std::string_view(u).starts_with(word))
      return false;
    char next = u[word.size()];
    return next == ' ' || next == '\'';
  };
  // Five bytes is the shortest possible match: DATE or TIME plus one character.
  if (u.size() < 5) return std::nullopt;
  if (keyword("DATE", 5)) return not_null(SqlType::Date{});
  if (keyword("TIMESTAMP", 10)) return not_null(SqlType::timestamp(false));
  if (keyword("TIME", 5)) return not_null(SqlType::Time{});
  if (keyword("INTERVAL", 9)) return not_null(SqlType::Interval{});
  return std::nullopt;
}

// ---- Operators ----

bool is_arithmetic(std::string_view op) {
  return op == "+" || op == "-" || op == "*" || op == "/" || op == "%";
}

// The operator of a binary expression; @> and <@ have no canonical text but are operators too.
std::optional<std::string_view> operator_of(const BinaryExpr& expr) {
  // operator_text covers most operators; the two containment tokens are found by their token kind
  // instead.
  if (auto op = expr.operator_text()) return op;
  if (parser::has_token_of_kind(expr.syntax(), K::AT_GT)) return "@>";
  if (parser::has_token_of_kind(expr.syntax(), K::LT_AT)) return "<@";
  return std::nullopt;
}

// The DECIMAL as wide as the wider of the exact numbers among `l` and `r`, at least one of them a
// DECIMAL; capped at 38 digits, the fraction's kept.
SqlType wider_decimal(const std::optional<ExprType>& l, const std::optional<ExprType>& r) {
  // Takes, side by side, the larger integer digit count and the larger fraction digit count;
  // absent or non-exact sides are skipped. E.g. DECIMAL(4,2) and INTEGER give 10 integer and 2
  // fraction digits, so DECIMAL(12,2).
  ExactDigits wide;
  for (const std::optional<ExprType>* side : {&l, &r}) {
    if (!*side) continue;
    if (std::optional<ExactDigits> digits = exact_digits((*side)->ty)) {
      wide.integer = std::max(wide.integer, digits->integer);
      wide.fraction = std::max(wide.fraction, digits->fraction);
    }
  }
  // Precision is at least one digit. Above 38 digits the integer part gives way, because the scale
  // keeps the fraction digits up to the precision: 30 integer and 20 fraction digits give
  // DECIMAL(38,20).
  const int precision = std::clamp(wide.integer + wide.fraction, 1, 38);
  return SqlType::decimal(static_cast<std::uint8_t>(precision),
                          static_cast<std::uint8_t>(std::min(wide.fraction, precision)));
}

[[gnu::noinline]] std::optional<ExprType> numeric_promotion(const std::optional<ExprType>& l,
                                                            const std::optional<ExprType>& r) {
  auto either = [&](SqlTypeKind kind) {
    return (l && l->ty.kind() == kind) || (r && r->ty.kind() == kind);
  };
  // The widest kind on either side decides, tried from DOUBLE down to SMALLINT; the result is
  // always nullable.
  if (either(SqlTypeKind::Double)) return nullable(SqlType::Double{});
  if (either(SqlTypeKind::Float)) return nullable(SqlType::Float{});
  if (either(SqlTypeKind::Decimal)) return nullable(wider_decimal(l, r));
  if (either(SqlTypeKind::BigInt)) return nullable(SqlType::BigInt{});
  if (either(SqlTypeKind::Integer)) return nullable(SqlType::Integer{});
  if (either(SqlTypeKind::SmallInt)) return nullable(SqlType::SmallInt{});
  // With no numeric kind on either side, the left type is returned as it is, or nothing when the
  // left side is untyped.
  if (l) return nullable(l->ty);
  return std::nullopt;
}

// Whether t is a TIMESTAMP WITH TIME ZONE; false for every other kind.
bool tz_of(const SqlType& t) {
  const auto* ts = t.get_if<SqlType::Timestamp>();
  return ts && ts->with_time_zone;
}

// The temporal result of date and time arithmetic, when the pair has one.
[[gnu::noinline]] std::optional<ExprType> temporal_arithmetic(std::string_view op, const SqlType& l,
                                                              const SqlType& r) {
  using S = SqlTypeKind;
  S a = l.kind();
  S b = r.kind();
  // Scaling: an INTERVAL with a number on either side stays an INTERVAL; any other pair has no
  // temporal result.
  if (op == "*" || op == "/" || op == "%") {
    if ((a == S::Interval && is_numeric_type(r)) || (b == S::Interval && is_numeric_type(l)))
      return nullable(SqlType::Interval{});
    return std::nullopt;
  }
  if (op == "+") {
    // DATE plus INTERVAL is a TIMESTAMP without time zone, while a TIMESTAMP operand keeps its own
    // zone flag.
    if ((a == S::Date && b == S::Interval) || (a == S::Interval && b == S::Date))
      return nullable(SqlType::timestamp(false));
    if ((a == S::Time && b == S::Interval) || (a == S::Interval && b == S::Time))
      return nullable(SqlType::Time{});
    if (a == S::Timestamp && b == S::Interval) return nullable(SqlType::timestamp(tz_of(l)));
    if (a == S::Interval && b == S::Timestamp) return nullable(SqlType::timestamp(tz_of(r)));
    if (a == S::Interval && b == S::Interval) return nullable(SqlType::Interval{});
    return std::nullopt;
  }
  // "-" with two operands.
  if (a == b && (a == S::Date || a == S::Time || a == S::Timestamp || a == S::Interval))
    return nullable(SqlType::Interval{});
  if (a == S::Date && b == S::Interval) return nullable(SqlType::timestamp(false));
  if (a == S::Time && b == S::Interval) return nullable(SqlType::Time{});
  if (a == S::Timestamp && b == S::Interval) return nullable(SqlType::timestamp(tz_of(l)));
  return std::nullopt;
}

// One operator expression. `given_lhs`, when set, is the type of its left operand, already
// computed by the caller (the chain walk of binary_expr_type).
std::optional<ExprType> operator_type(const BinaryExpr& expr,
                                      const std::optional<ExprType>* given_lhs,
                                      const TypeContext& scope, TypingDepth depth) {
  // No operator found means no type.
  auto op = operator_of(expr);
  if (!op) return std::nullopt;
  // Comparisons are typed as non-null BOOLEAN, the logical and pattern operators as nullable
  // BOOLEAN, and the remaining listed operators as nullable TEXT, all without looking at the
  // operands.
  static constexpr std::array<std::string_view, 10> kComparisons = {
      "=", "<", ">", "<>", "!=", "<=", ">=", "IS", "@>", "<@"};
  static constexpr std::array<std::string_view, 9> kPredicates = {
      "AND", "OR", "NOT", "LIKE", "ILIKE", "~", "~*", "!~", "!~*"};
  static constexpr std::array<std::string_view, 5> kTextual = {"||", "->", "->>", "#>", "#>>"};
  auto among = [&](const auto& list) {
    for (std::string_view o : list) {
      if (*op == o) return true;
    }
    return false;
  };
  if (among(kComparisons)) return not_null(SqlType::Boolean{});
  if (among(kPredicates)) return nullable(SqlType::Boolean{});
  if (among(kTextual)) return nullable(SqlType::Text{});
  // Any other operator that is not arithmetic has no type.
  if (!is_arithmetic(*op)) return std::nullopt;

  std::optional<ExprType> lhs;
  // A carried left type saves retyping the nested chain below, which would recurse as deep as the
  // chain is long.
  if (given_lhs) {
    lhs = *given_lhs;
  } else if (auto first = expr.first_expr()) {
    lhs = infer_expr_type(*first, scope, depth.deeper());
  }
  auto rhs_expr = expr.rhs();
  // Unary minus has no right operand and keeps its operand's type; when that did not type, a plain
  // column operand is looked up directly in the scope.
  if (*op == "-" && !rhs_expr) {  // unary minus
    if (lhs) return lhs;
    if (auto ref = expr.lhs_column()) {
      if (const ExprType* t = scope.lookup_column(ref->qualifier, ref->name)) return *t;
    }
    return std::nullopt;
  }
  std::optional<ExprType> rhs;
  if (rhs_expr) rhs = infer_expr_type(*rhs_expr, scope, depth.deeper());
  if (lhs && rhs) {
    // Date and time pairs are tried first, so DATE + INTERVAL gives TIMESTAMP instead of falling
    // through to numeric promotion.
    if (auto temporal = temporal_arithmetic(*op, lhs->ty, rhs->ty)) return temporal;
    // Beside a DECIMAL an integer written out counts its own digits: DECIMAL(4,2) * 100 is
    // DECIMAL(5,2), not as wide as any SMALLINT.
    auto as_written = [](std::optional<ExprType>& side, const std::optional<Expression>& written) {
      // Only an exact, non-DECIMAL side written as a plain integer is replaced, by a DECIMAL with
      // its own digit count.
      if (!written || !exact_digits(side->ty) || side->ty.is<SqlType::Decimal>()) return;
      if (auto decimal = written_integer_decimal(*written)) side->ty = std::move(*decimal);
    };
    // With a carried left type, the left operand is the nested operator below rather than written
    // digits, so it is left alone.
    if (rhs->ty.is<SqlType::Decimal>() && !given_lhs) as_written(lhs, expr.first_expr());
    if (lhs->ty.is<SqlType::Decimal>()) as_written(rhs, rhs_expr);
  }
  // E.g. DECIMAL(4,2) * 100: 100 becomes DECIMAL(3,0), and promotion widens to 3 integer and 2
  // fraction digits, giving DECIMAL(5,2). When only one side typed, promotion works from that
  // side.
  return numeric_promotion(lhs, rhs);
}

// ---- Constructs ----

[[gnu::noinline]] std::optional<ExprType> cast_type(const CstNode& node, const TypeContext& scope,
                                                    TypingDepth depth) {
  auto cast = parser::CastExpr::cast(node);
  auto target = cast->type_spec();
  // A cast with no written target type, or with one that parse_type_text rejects, is untyped.
  if (!target) return std::nullopt;
  types::TypeParseResult parsed = types::parse_type_text(target->type_text());
  if (!parsed) return std::nullopt;
  SqlType type = std::move(parsed).value();
  // A cast to FLOAT is typed as DOUBLE.
  if (type.is<SqlType::Float>()) type = SqlType::Double{};
  bool is_nullable = true;
  // Nullability follows the operand; an operand that does not type leaves the result nullable.
  if (auto operand = cast->first_expr()) {
    if (auto t = infer_expr_type(*operand, scope, depth.deeper())) is_nullable = t->nullable;
  }
  return ExprType{std::move(type), is_nullable};
}

[[gnu::noinline]] std::optional<ExprType> case_type(const CaseExpr& expr, const TypeContext& scope,
                                                    TypingDepth depth) {
  // Unifies the types of every THEN result and the ELSE. A nullable or untyped branch makes the
  // result nullable, and a NULL or Unknown branch adds no type.
  std::optional<ExprType> accumulated;
  bool all_not_null = true;
  auto take = [&](const std::optional<Expression>& result) {
    std::optional<ExprType> t;
    if (result) t = infer_expr_type(*result, scope, depth.deeper());
    if (!t || t->nullable) all_not_null = false;
    if (!t || is_null_or_unknown(t->ty)) return;
    accumulated = accumulated ? unify_types(*accumulated, *t) : std::move(*t);
  };
  for (parser::WhenClause when : expr.when_clauses()) take(when.rhs());
  std::optional<Expression> otherwise = expr.else_expr();
  if (otherwise) take(otherwise);
  // If every branch was NULL, Unknown or untyped, the CASE has no type.
  if (!accumulated) return std::nullopt;
  // Without an ELSE the result is nullable. E.g. CASE WHEN c THEN 1 ELSE 2.5 END: a SMALLINT and a
  // DECIMAL(2,1), both not null, unify to a non-null DECIMAL(6,1).
  return ExprType{std::move(accumulated->ty), !otherwise || !all_not_null};
}

[[gnu::noinline]] std::optional<ExprType> scalar_subquery_type(const CstNode& node,
                                                               const TypeContext& scope,
                                                               TypingDepth depth) {
  auto statement = parser::Subquery::cast(node)->select_stmt();
  if (!statement) return std::nullopt;
  auto list = statement->select_list();
  if (!list) return std::nullopt;
  std::optional<parser::SelectItem> first_item;
  // Only the first select item types the subquery; the loop stops after one.
  for (parser::SelectItem item : list->items()) {
    first_item = item;
    break;
  }
  if (!first_item) return std::nullopt;
  auto expr = first_item->first_expr();
  if (!expr) return std::nullopt;
  // The item is typed in a scope built from the subquery's own statement over the outer scope.
  TypeContext inner = subquery_scope(*statement, scope, depth.deeper());
  auto t = infer_expr_type(*expr, inner, depth.deeper());
  if (!t) return std::nullopt;
  // Always nullable, whatever the item's own nullability.
  return nullable(std::move(t->ty));
}

[[gnu::noinline]] std::optional<ExprType> array_literal_type(const CstNode& node,
                                                             const TypeContext& scope,
                                                             TypingDepth depth) {
  std::vector<Expression> elements = parser::expr_children(node);
  // An empty literal is a non-null array of Unknown.
  if (elements.empty()) return not_null(SqlType::array_of(SqlType::Unknown{}));
  std::optional<ExprType> candidate;
  for (const Expression& element : elements) {
    auto t = infer_expr_type(element, scope, depth.deeper());
    // One untyped element leaves the whole array untyped.
    if (!t) return std::nullopt;
    // NULL elements do not affect the element type.
    if (t->ty.is<SqlType::Null>()) continue;
    if (!candidate) {
      candidate = std::move(t);
    } else if (!(t->ty == candidate->ty)) {
      candidate = unify_types(*candidate, *t);
      if (candidate->ty.is<SqlType::Unknown>()) return std::nullopt;
    }
  }
  // An array whose elements are all NULL is an array of Null.
  return not_null(SqlType::array_of(candidate ? candidate->ty : SqlType(SqlType::Null{})));
}

// x[i] and x[i:j]: the element type, or the array type itself for a slice.
[[gnu::noinline]] std::optional<ExprType> subscript_type(const Expression& expr,
                                                         const TypeContext& scope,
                                                         TypingDepth depth, bool slice) {
  // The subscripted base is the expression's first expression child.
  auto base = parser::first_expr(expr.syntax());
  if (!base) return std::nullopt;
  auto t = infer_expr_type(*base, scope, depth.deeper());
  if (!t) return std::nullopt;
  const auto* array = t->ty.get_if<SqlType::Array>();
  // Only an array base has an element type.
  if (!array) return std::nullopt;
  // Nullable in both cases; a slice keeps the whole array type.
  return nullable(slice ? t->ty : *array->element);
}

[[gnu::noinline]] std::optional<ExprType> struct_of_items(
    const std::vector<std::pair<Expression, std::string>>& items, const TypeContext& scope,
    TypingDepth depth) {
  std::vector<types::StructField> fields;
  // Fields follow the order of the items, and one untyped item leaves the struct untyped; each
  // field keeps only its type, not its nullability.
  for (const auto& [item, name] : items) {
    auto t = infer_expr_type(item, scope, depth.deeper());
    if (!t) return std::nullopt;
    fields.push_back({name, std::move(t->ty)});
  }
  return not_null(SqlType::struct_of(std::move(fields)));
}

std::string positional_name(std::size_t index) {
  // One-based: index 0 is named v1.
  std::string name = "v";
  name += std::to_string(index + 1);
  return name;
}

[[gnu::noinline]] std::optional<ExprType> row_constructor_type(const CstNode& node,
                                                               const TypeContext& scope,
                                                               TypingDepth depth) {
  std::vector<std::pair<Expression, std::string>> items;
  for (const Expression& e : parser::expr_children(node)) {
    // Every field is positional: (a, b) gives fields v1 and v2.
    items.emplace_back(e, positional_name(items.size()));
  }
  return struct_of_items(items, scope, depth);
}

[[gnu::noinline]] std::optional<ExprType> struct_literal_type(const CstNode& node,
                                                              const TypeContext& scope,
                                                              TypingDepth depth) {
  std::vector<std::pair<Expression, std::string>> items;
  for (const parser::StructLiteralField& field : parser::StructLiteral::cast(node)->fields()) {
    // An unnamed field takes its position among all the fields before it, named or not, so an
    // unnamed field after one named field is v2.
    items.emplace_back(field.expr,
                       field.name ? std::string(*field.name) : positional_name(items.size()));
  }
  return struct_of_items(items, scope, depth);
}

// A column reference; when nothing resolves it, a keyword literal (TRUE, DATE '...') or the field
// of a struct column (s.f).
[[gnu::noinline]] std::optional<ExprType> column_ref_type(const Expression& expr,
                                                          const parser::ColumnRefText& ref,
                                                          const TypeContext& scope) {
  // The current date and time keywords are tried before any column, so an unqualified column of
  // such a name is never reached here.
  if (!ref.qualifier) {
    if (auto value = current_datetime_type(ref.name)) return value;
  }
  if (const ExprType* t = scope.resolve_column(ref.qualifier, ref.name)) return *t;
  // An unqualified name that nothing resolves is read as a literal from the expression's whole
  // text, e.g. TRUE.
  if (!ref.qualifier) return literal_type(expr.text());
  // A qualifier that resolves nothing may be a struct column: for s.f, s is looked up as an
  // unqualified column and f as its field.
  const ExprType* base = scope.lookup_column(std::nullopt, *ref.qualifier);
  if (!base) return std::nullopt;
  const auto* record = base->ty.get_if<SqlType::Struct>();
  if (!record) return std::nullopt;
  // Field names compare case-insensitively by Unicode lower case; the first match wins and its
  // type is made nullable.
  std::string wanted = unicode_lower(ref.name);
  for (const types::StructField& field : record->fields) {
    if (unicode_lower(field.name) == wanted) return nullable(field.type);
  }
  return std::nullopt;
}

// A column reference, else a literal.
std::optional<ExprType> leaf_type(const Expression& expr, const TypeContext& scope) {
  // Column references go to column_ref_type, which has its own literal fallback.
  if (auto ref = expr.column_ref_text()) return column_ref_type(expr, *ref, scope);
  // A comment after a literal is no part of it.
  return literal_type(parser::text_without_trailing_trivia(expr.syntax()));
}

}  // namespace

// ---- Public operations ----

std::optional<ExprType> current_datetime_type(std::string_view name) {
  // Quick length check: LOCALTIME has 9 characters, CURRENT_TIMESTAMP 17.
  if (name.size() < 9 || name.size() > 17) return std::nullopt;  // LOCALTIME .. CURRENT_TIMESTAMP
  // Lower-casing is ASCII only, so the match ignores case only for ASCII letters.
  const std::string lower = ascii_lower(name);
  if (lower == "current_date") return not_null(SqlType::Date{});
  if (lower == "current_time" || lower == "localtime") return not_null(SqlType::Time{});
  if (lower == "current_timestamp" || lower == "localtimestamp") {
    return not_null(SqlType::timestamp(false));
  }
  return std::nullopt;
}

std::optional<ExprType> leaf_column_type(const Expression& expr, const parser::ColumnRefText& ref,
                                         const TypeContext& scope, TypingDepth depth) {
  // Gated by depth like infer_expr_type, but it goes straight to column typing without the leaf
  // check.
  if (depth.exhausted()) return std::nullopt;
  return column_ref_type(expr, ref, scope);
}

std::optional<ExprType> literal_type(std::string_view text) {
  // Tries, in order: booleans, NULL, quoted text, numbers with a dot, 64-bit integers, larger
  // unsigned integers, and finally typed literals such as DATE '...'.
  std::string_view t = trim_unicode(text);
  if (equals_ascii_ci(t, "false") || equals_ascii_ci(t, "true")) {
    return not_null(SqlType::Boolean{});
  }
  if (equals_ascii_ci(t, "null")) return nullable(SqlType::Null{});
  // Double-quoted text also counts as a text literal here.
  if (!t.empty() &&
      ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    return not_null(SqlType::Text{});
  }
  // Any dot sends the text to decimal_literal, which also handles exponents and extra dots.
  if (t.find('.') != std::string_view::npos) return decimal_literal(t);
  if (auto value = parse_i64(t)) {
    // The narrowest integer type that holds the value: 32767 is SMALLINT, 32768 INTEGER,
    // 2147483648 BIGINT.
    if (*value >= -32768 && *value <= 32767) return not_null(SqlType::SmallInt{});
    if (*value >= std::numeric_limits<std::int32_t>::min() &&
        *value <= std::numeric_limits<std::int32_t>::max()) {
      return not_null(SqlType::Integer{});
    }
    return not_null(SqlType::BigInt{});
  }
  // Past INT64_MAX, digits with an optional plus sign that fit 64 unsigned bits are still BIGINT;
  // a minus sign fails here.
  if (!t.empty() && t != "+" && t != "-") {
    std::string_view digits = t.starts_with('+') ? t.substr(1) : t;
    if (fits_u64_digits(digits)) return not_null(SqlType::BigInt{});
  }
  return typed_literal(t);
}

// The integer and fraction digits each exact type holds: SMALLINT 5, INTEGER 10, BIGINT 19, and
// for DECIMAL(p,s) p-s and s; other kinds have none.
std::optional<ExactDigits> exact_digits(const SqlType& type) {
  switch (type.kind()) {
    case SqlTypeKind::SmallInt:
      return ExactDigits{5, 0};
    case SqlTypeKind::Integer:
      return ExactDigits{10, 0};
    case SqlTypeKind::BigInt:
      return ExactDigits{19, 0};
    case SqlTypeKind::Decimal: {
      const auto& decimal = *type.get_if<SqlType::Decimal>();
      return ExactDigits{int{decimal.precision} - int{decimal.scale}, int{decimal.scale}};
    }
    default:
      return std::nullopt;
  }
}

std::optional<SqlType> written_integer_decimal(const Expression& expr) {
  // Only a leaf written as plain digits with an optional sign counts; anything else, such as 1.5
  // or a column, gives nothing.
  if (!is_leaf_expression(expr)) return std::nullopt;
  std::string_view text = trim_unicode(parser::text_without_trailing_trivia(expr.syntax()));
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // Leading zeros are not counted, but at least one digit is: 007 and 000 both give DECIMAL(1,0).
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  const std::size_t digits = text.size() - first;
  // More than 38 digits cannot be a DECIMAL.
  if (digits > 38) return std::nullopt;
  return SqlType::decimal(static_cast<std::uint8_t>(digits), 0);
}

ExprType unify_types(const ExprType& a, const ExprType& b) {
  bool either_nullable = a.nullable || b.nullable;
  // A Null or Unknown side gives way to the other side's type, and a NULL side also makes the
  // result nullable; when both sides are Null or Unknown, b's type is taken.
  if (is_null_or_unknown(a.ty)) {
    return ExprType{b.ty, either_nullable || a.ty.is<SqlType::Null>()};
  }
  if (is_null_or_unknown(b.ty)) {
    return ExprType{a.ty, either_nullable || b.ty.is<SqlType::Null>()};
  }
  // The same kind keeps a's type, except for DECIMALs, which are widened: DECIMAL(5,2) and
  // DECIMAL(7,0) give DECIMAL(9,2).
  if (a.ty.kind() == b.ty.kind()) {
    if (a.ty.is<SqlType::Decimal>()) return ExprType{wider_decimal(a, b), either_nullable};
    return ExprType{a.ty, either_nullable};
  }
  // Types of different classes unify to Unknown.
  SqlType type = SqlType::Unknown{};
  if (is_numeric_type(a.ty) && is_numeric_type(b.ty)) {
    // Two numbers follow numeric_promotion: SMALLINT and DOUBLE give DOUBLE.
    type = numeric_promotion(a, b)->ty;
  } else if (is_textual_type(a.ty) && is_textual_type(b.ty)) {
    type = SqlType::Text{};
  } else if (is_temporal_type(a.ty) && is_temporal_type(b.ty)) {
    using S = SqlTypeKind;
    S ka = a.ty.kind();
    S kb = b.ty.kind();
    // A TIMESTAMP on either side wins, with a's tried first; DATE with TIME gives TIMESTAMP
    // without time zone; other temporal pairs, such as DATE and INTERVAL, stay Unknown.
    if (ka == S::Timestamp) {
      type = a.ty;
    } else if (kb == S::Timestamp) {
      type = b.ty;
    } else if ((ka == S::Date && kb == S::Time) || (ka == S::Time && kb == S::Date)) {
      type = SqlType::timestamp(false);
    }
  }
  return ExprType{std::move(type), either_nullable};
}

SqlType unify_cloned(const SqlType& a, const SqlType& b) {
  // Both sides are taken as nullable, and the result's nullability is dropped.
  return unify_types(ExprType{a, true}, ExprType{b, true}).ty;
}

namespace {

// The operand below `level` in an arithmetic chain, none where the chain ends.
std::optional<BinaryExpr> chain_operand(const BinaryExpr& level) {
  // Only arithmetic operators form a chain; the next level is the left operand, seen through
  // wrappers, when its construct is itself an operator expression.
  auto op = operator_of(level);
  if (!op || !is_arithmetic(*op)) return std::nullopt;
  auto lhs = level.first_expr();
  if (!lhs) return std::nullopt;
  ExprForm form = typing_form(*lhs);
  if (form.rule != TypingRule::Binary) return std::nullopt;
  return BinaryExpr::cast(form.node);
}

}  // namespace

std::optional<ExprType> binary_expr_type(const BinaryExpr& expr, const TypeContext& scope,
                                         TypingDepth depth) {
  if (depth.exhausted()) return std::nullopt;
  // Most operators head no chain: typed without building one.
  if (!chain_operand(expr)) return operator_type(expr, nullptr, scope, depth);
  // Only the top's type is asked for, so the types are carried up one level at a time. The way
  // back up goes through the parents: each level is the nearest binary expression above the one
  // below it (only wrappers lie between), so a chain of millions of operators holds nothing.
  std::size_t levels = 0;
  // Levels are counted on the way down but not stored.
  BinaryExpr bottom = expr;
  while (std::optional<BinaryExpr> operand = chain_operand(bottom)) {
    bottom = std::move(*operand);
    ++levels;
  }
  // The bottom operator types its own left operand by recursion, which is one step, not the length
  // of the chain.
  std::optional<ExprType> type = operator_type(bottom, nullptr, scope, depth);
  const syntax::TreePtr& tree = expr.syntax().tree();
  const syntax::RawKind binary = parser::to_raw(parser::SyntaxKind::BINARY_EXPR);
  std::uint32_t node = bottom.syntax().index();
  for (std::size_t i = 0; i < levels; ++i) {
    // The starting node is itself binary, so the climb takes at least one parent step before
    // testing, and it stops at the next BINARY_EXPR, passing over wrapper nodes. E.g. for a + b -
    // c, levels is 1: the bottom a + b is typed first, then - with that carried type.
    do node = tree->node_parent(node);
    while (tree->node_kind(node) != binary);
    std::optional<ExprType> level_type =
        operator_type(*BinaryExpr::cast(CstNode(tree, node)), &type, scope, depth);
    type = std::move(level_type);
  }
  return type;
}

std::vector<OperatorChainLevel> operator_chain_types(const BinaryExpr& expr,
                                                     const TypeContext& scope, TypingDepth depth) {
  if (depth.exhausted()) return {};
  // An arithmetic chain (a + b - c ...) nests its left operands as deep as it is long, and the
  // parser does not bound its length: walk down the left operands here and type the chain from
  // the bottom up in a loop.
  std::vector<OperatorChainLevel> chain{{expr, std::nullopt}};
  while (auto operand = chain_operand(chain.back().level))
    chain.push_back({*operand, std::nullopt});
  chain.back().type = operator_type(chain.back().level, nullptr, scope, depth);
  // Each upper level receives the type of the level below it as its left operand type; the
  // countdown ends after index 0.
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    chain[i].type = operator_type(chain[i].level, &chain[i + 1].type, scope, depth);
  }
  return chain;
}

std::optional<ExprType> infer_expr_type(const Expression& outer, const TypeContext& scope,
                                        TypingDepth depth) {
  // Every recursive call passes depth.deeper(), so an exhausted depth ends deep nesting with no
  // type.
  if (depth.exhausted()) return std::nullopt;
  // Leaves skip the parenthesis loop and the form lookup entirely.
  if (is_leaf_expression(outer)) return leaf_type(outer, scope);
  // "(x)" is typed as x; nested parentheses are taken off in a loop. The expression is borrowed
  // unless there are any: most have none.
  std::optional<Expression> unwrapped;
  // E.g. ((x)) is unwrapped twice and typed as x.
  while (auto inner = parenthesized_inner(unwrapped ? *unwrapped : outer)) {
    unwrapped = std::move(inner);
  }
  const Expression& expr = unwrapped ? *unwrapped : outer;
  ExprForm form = typing_form(expr);
  const CstNode& node = form.node;
  switch (form.rule) {
    case TypingRule::Cast:
      return cast_type(node, scope, depth);
    case TypingRule::Case:
      return case_type(*CaseExpr::cast(node), scope, depth);
    case TypingRule::Subquery:
      return scalar_subquery_type(node, scope, depth);
    case TypingRule::Extract: {
      auto field = parser::ExtractExpr::cast(node)->field();
      // EXTRACT of EPOCH is DOUBLE; any other field, or a missing one, gives BIGINT.
      if (field && *field == "EPOCH") return nullable(SqlType::Double{});
      return nullable(SqlType::BigInt{});
    }
    case TypingRule::FunctionCall:
      return function_call_type(*parser::FunctionCall::cast(node), scope, depth);
    case TypingRule::PathCall:
      return path_call_type(*parser::QuilmPathCall::cast(node), scope, depth);
    case TypingRule::AsStruct:
      // Typed from the scope alone, without a depth.
      return as_struct_type(*parser::QuilmAsStructCall::cast(node), scope);
    case TypingRule::Binary:
      return binary_expr_type(*BinaryExpr::cast(node), scope, depth);
    case TypingRule::BetweenOrIn:
      // BETWEEN and IN are nullable BOOLEAN, while EXISTS is typed as non-null.
      return nullable(SqlType::Boolean{});
    case TypingRule::Exists:
      return not_null(SqlType::Boolean{});
    case TypingRule::ArrayLiteral:
      return array_literal_type(node, scope, depth);
    case TypingRule::ArraySubscript:
      return subscript_type(expr, scope, depth, false);
    case TypingRule::ArraySlice:
      return subscript_type(expr, scope, depth, true);
    case TypingRule::RowConstructor:
      return row_constructor_type(node, scope, depth);
    case TypingRule::StructLiteral:
      return struct_literal_type(node, scope, depth);
    case TypingRule::Other:
      break;
  }
  // Other: a column reference or a literal, read from the unwrapped expression.
  return leaf_type(expr, scope);
}

types::FunctionKind classify_expr_kind(const Expression& expr, const TypeContext& scope) {
  using types::FunctionKind;
  // The kind is the largest over the parts looked at, so the parts are visited from a worklist in
  // any order, and no recursion follows the depth of the expression.
  FunctionKind kind = FunctionKind::Scalar;
  // Kinds are compared by their enum values, and raise only ever moves the kind up.
  auto raise = [&](FunctionKind k) {
    if (static_cast<int>(k) > static_cast<int>(kind)) kind = k;
  };
  std::vector<Expression> pending{expr};
  auto push = [&](const std::optional<Expression>& e) {
    if (e) pending.push_back(*e);
  };
  // The walk stops as soon as Window is reached.
  while (!pending.empty() && kind != FunctionKind::Window) {
    Expression e = std::move(pending.back());
    pending.pop_back();
    // The OVER clause is the call's sibling: a child of the operator whose operand the call is,
    // when the call is one.
    ExprForm form = typing_form(e);
    // An OVER clause on the expression, or on its construct node, marks a window expression, and
    // nothing below it is looked at.
    if (parser::child_of_kind(e.syntax(), K::WINDOW_SPEC) ||
        (form.node != e.syntax() && parser::child_of_kind(form.node, K::WINDOW_SPEC))) {
      raise(FunctionKind::Window);
      continue;
    }
    switch (form.rule) {
      case TypingRule::Cast:
      case TypingRule::Extract:
        // A cast or EXTRACT counts only through its operand.
        push(parser::first_expr(form.node));
        continue;
      case TypingRule::Case: {
        auto case_expr = CaseExpr::cast(form.node);
        for (parser::WhenClause when : case_expr->when_clauses()) {
          push(when.first_expr());
          push(when.rhs());
        }
        push(case_expr->else_expr());
        continue;
      }
      // Subqueries and path calls are not looked into and leave the kind as it is.
      case TypingRule::Subquery:
      case TypingRule::PathCall:
        continue;
      case TypingRule::FunctionCall: {
        auto name = parser::FunctionCall::cast(form.node)->name();
        if (!name) continue;
        // A builtin's kind comes from its signature, found by upper-cased name; unknown functions
        // stay scalar, and arguments are not visited.
        if (auto signature = types::builtin_signature(unicode_upper(*name))) {
          raise(signature->kind());
        }
        continue;
      }
      case TypingRule::Binary: {
        auto binary = BinaryExpr::cast(form.node);
        push(binary->first_expr());
        push(binary->rhs());
        continue;
      }
      default:
        break;
    }
    // Other constructs count through their expression children.
    std::vector<Expression> children = parser::expr_children(e.syntax());
    if (!children.empty()) {
      for (Expression& child : children) pending.push_back(std::move(child));
      continue;
    }
    // An unqualified leaf name can be a parameter that has a kind of its own.
    if (auto ref = e.column_ref_text(); ref && !ref->qualifier) {
      if (auto param = scope.param_kind(ref->name)) raise(*param);
    }
  }
  return kind;
}

}  // namespace quilm::typing
