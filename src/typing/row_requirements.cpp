/*
 * Decides whether an actual type fits a declared one, and checks a row of named columns against
 * required fields. type_satisfies accepts an equivalent type or a widening that loses no digit or
 * character; value_satisfies also lets a written integer fit a DECIMAL by its own digits.
 * row_requirement_mismatch stops at the first missing or mistyped field and binds a named tail to
 * the columns left over. register_body_from_items registers a function body's aliased FROM items,
 * from the signature's table parameters or from the path-call callback.
 */
#include "typing/row_requirements.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "typing/expr_typing.hpp"

namespace quilm::typing {

namespace {

using types::SqlType;

// A parameter counts only when its signature type was read without error and is a table
// expression.
bool is_table_param(const types::FunctionParam& param) {
  return param.type && param.type->ok() &&
         std::holds_alternative<types::SigType::TableExpr>(param.type->value().value);
}

bool is_integer(const SqlType& type) {
  return type.is<SqlType::SmallInt>() || type.is<SqlType::Integer>() || type.is<SqlType::BigInt>();
}

// The most characters a text type holds, the largest count when it is unbounded; none for a type
// that is no text.
std::optional<std::uint32_t> text_capacity(const SqlType& type) {
  // The largest count ranks an unbounded text above every length, so TEXT and a VARCHAR without a
  // length fit only where the declared type is unbounded too.
  constexpr std::uint32_t unbounded = std::numeric_limits<std::uint32_t>::max();
  if (type.is<SqlType::Text>()) return unbounded;
  if (const auto* varchar = type.get_if<SqlType::Varchar>())
    return varchar->length.value_or(unbounded);
  if (const auto* fixed = type.get_if<SqlType::Char>()) return fixed->length;
  return std::nullopt;
}

// Numbers widen as long as no digit is lost: into a larger integer, into a DECIMAL with room for
// their integer and fraction digits, and any number into DOUBLE (every exact one into FLOAT too).
bool number_widens(const SqlType& declared, const SqlType& actual) {
  // Any kind from SmallInt to Decimal in SqlTypeKind's order fits DOUBLE, without looking at
  // digits.
  if (declared.is<SqlType::Double>())
    return actual.kind() >= types::SqlTypeKind::SmallInt &&
           actual.kind() <= types::SqlTypeKind::Decimal;
  const std::optional<ExactDigits> from = exact_digits(actual);
  if (!from) return false;
  if (declared.is<SqlType::Float>()) return true;
  const std::optional<ExactDigits> into = exact_digits(declared);
  // An integer type takes no fraction-bearing number even when the digits would fit. SMALLINT (5
  // digits) fits INTEGER (10); BIGINT (19) does not fit INTEGER.
  if (!into || (is_integer(declared) && !is_integer(actual))) return false;
  return from->integer <= into->integer && from->fraction <= into->fraction;
}

// Text widens into a VARCHAR at least as long, or into an unbounded one; a CHAR is declared
// exactly, since it pads.
bool text_widens(const SqlType& declared, const SqlType& actual) {
  // A declared CHAR still accepts an equivalent CHAR through type_satisfies's first test.
  if (declared.is<SqlType::Char>()) return false;
  const std::optional<std::uint32_t> into = text_capacity(declared);
  const std::optional<std::uint32_t> from = text_capacity(actual);
  // VARCHAR(20) fits VARCHAR(50); TEXT does not fit VARCHAR(50); any text fits TEXT.
  return into && from && *from <= *into;
}

}  // namespace

bool type_satisfies(const SqlType& declared, const SqlType& actual) {
  return declared.equivalent(actual) || number_widens(declared, actual) ||
         text_widens(declared, actual);
}

bool value_satisfies(const SqlType& declared, const SqlType& actual,
                     const parser::Expression& written) {
  if (type_satisfies(declared, actual)) return true;
  // An INTEGER value does not fit DECIMAL(6,0) by its type's 10 digits, but a written 100000
  // becomes a DECIMAL of its own 6 digits and does; only a declared DECIMAL gets this second
  // chance.
  const std::optional<SqlType> digits = written_integer_decimal(written);
  return digits && declared.is<SqlType::Decimal>() && type_satisfies(declared, *digits);
}

RowMatch row_requirement_mismatch(std::span<const types::StructField> required,
                                  std::span<const types::ColumnItem> given,
                                  const types::TailKind& tail) {
  // Fields are checked in their required order and the first failure is returned. Columns match by
  // exact name, and the first of duplicate names is the one checked.
  for (const types::StructField& field : required) {
    const types::ColumnItem* column = nullptr;
    for (const types::ColumnItem& candidate : given) {
      if (candidate.first == field.name) {
        column = &candidate;
        break;
      }
    }
    types::ExpectedType expected{types::ExpectedType::Type{field.type}};
    if (!column) {
      return types::RowMatchError{types::RowMatchError::MissingField{field.name, expected}};
    }
    if (!type_satisfies(field.type, column->second)) {
      return types::RowMatchError{types::RowMatchError::FieldTypeMismatch{
          field.name, expected, column->second.to_sql_string()}};
    }
  }
  // Without a named tail a full match gives an empty binding; with one, the tail takes every given
  // column no required field names, in the given order.
  const auto* named = std::get_if<types::TailKind::Named>(&tail.value);
  if (!named) return std::optional<types::TailBinding>();
  NameSet names;
  for (const types::StructField& field : required) names.insert(field.name);
  return std::optional<types::TailBinding>(
      types::TailBinding{named->name, filter_fields_not_in_set(given, names)});
}

// Order and duplicate names are kept.
ColumnItems filter_names_in_set(std::span<const ColumnItem> columns, const NameSet& names) {
  ColumnItems out;
  for (const ColumnItem& column : columns) {
    if (names.contains(column.first)) out.push_back(column);
  }
  return out;
}

std::vector<types::ColumnItem> filter_fields_not_in_set(std::span<const types::ColumnItem> columns,
                                                        const NameSet& names) {
  std::vector<types::ColumnItem> out;
  for (const types::ColumnItem& column : columns) {
    if (!names.contains(column.first)) out.push_back(column);
  }
  return out;
}

void register_body_from_items(TypeContext& scope, const parser::SelectStmt& body,
                              const types::FunctionSig& signature,
                              const PathCallColumns& path_call_columns) {
  auto from = body.from_clause();
  if (!from) return;
  for (const parser::TableRef& item : from->table_refs()) {
    auto alias = item.alias();
    if (!alias) continue;
    // The item's first identifier is looked up among the signature's table parameters by name; an
    // unaliased item is never registered.
    auto first_name = parser::first_ident_text(item.syntax());
    const types::FunctionParam* table_param = nullptr;
    if (first_name) {
      for (const types::FunctionParam& param : signature.params) {
        if (param.name == *first_name && is_table_param(param)) {
          table_param = &param;
          break;
        }
      }
    }
    if (table_param) {
      if (const ColumnItems* bound = scope.relation_column_list(table_param->name)) {
        ColumnItems columns = *bound;  // the registration below may replace the list it came from
        scope.add_relation(*alias, columns);
      } else {
        scope.add_alias(*alias, table_param->name);
      }
      continue;
    }
    // Items that name no table parameter are registered only when the callback exists and gives
    // columns for them; the others are left out of the scope.
    if (!path_call_columns) continue;
    if (auto columns = path_call_columns(item)) scope.add_relation(*alias, *columns);
  }
}

}  // namespace quilm::typing
