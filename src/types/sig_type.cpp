/*
 * Implements signature types. It provides display text for SigType and TypeRefError, reads a
 * signature type or constraint from text, and matches a row requirement against a relation's
 * columns. parse_sig_type_text reads only flat forms; nested angle brackets are examined only to
 * pick an error, because row and struct requirements come from the syntax tree. match_columns
 * checks every required field before it gathers the columns for a named tail. The braces helper
 * builds the display text of both TableExpr requirements and Expr structs.
 */
#include "types/sig_type.hpp"

#include "types/overload.hpp"
#include "base/text.hpp"
#include "types/type_parse.hpp"

#include <vector>

namespace quilm::types {

namespace {

std::string tail_text(const TailKind& tail, bool after_fields) {
  // The separator is added only after fields, so a lone tail prints "{..rest}" while one after
  // fields prints "{a: X, ..rest}".
  const std::string separator = after_fields ? ", " : "";
  return std::visit(Overload{
                        [](const TailKind::Closed&) { return std::string(); },
                        [&](const TailKind::Anonymous&) { return separator + ".."; },
                        [&](const TailKind::Named& n) { return separator + ".." + n.name; },
                    },
                    tail.value);
}

// "{a: X, b: Y, ..tail}" from (name, type text) pairs.
template <class Fields, class TypeText>
std::string braces(const Fields& fields, const TailKind& tail, TypeText type_text) {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].name + ": " + type_text(fields[i]);
  }
  // With no fields and a closed tail, the result is "{}".
  return out + tail_text(tail, !fields.empty()) + "}";
}

bool satisfies(const ExpectedType& expected, const SqlType& actual) {
  // NULL and UNKNOWN columns satisfy any expectation, so a column of unresolved type never causes
  // a mismatch.
  if (actual.is<SqlType::Null>() || actual.is<SqlType::Unknown>()) return true;
  return std::visit(
      Overload{
          [&](const ExpectedType::Type& t) { return t.type.equivalent(actual); },
          [&](const ExpectedType::Constraint& c) { return c.constraint.accepts(actual); },
      },
      expected.value);
}

}  // namespace

Result<std::optional<TailBinding>, RowMatchError> RowRequirement::match_columns(
    const std::vector<ColumnItem>& columns) const {
  // Fields are checked in declaration order and the first failure is returned, so the error names
  // the earliest failing field.
  for (const auto& field : fields) {
    const ColumnItem* column = nullptr;
    for (const auto& candidate : columns) {
      // Names are compared exactly, with case. When columns repeat a name, the first one is used.
      if (candidate.first == field.name) {
        column = &candidate;
        break;
      }
    }
    if (!column) return RowMatchError{RowMatchError::MissingField{field.name, field.expected}};
    if (!satisfies(field.expected, column->second)) {
      return RowMatchError{RowMatchError::FieldTypeMismatch{field.name, field.expected,
                                                            column->second.to_sql_string()}};
    }
  }
  const auto* named = std::get_if<TailKind::Named>(&tail.value);
  // A closed or anonymous tail binds nothing, so success carries an empty optional.
  if (!named) return std::optional<TailBinding>();
  TailBinding binding{named->name, {}};
  for (const auto& column : columns) {
    bool required = false;
    // Example: fields {a}, columns (a, b, c) and tail ..rest bind rest to b and c. A repeated "a"
    // column would also be left out.
    for (const auto& field : fields) required = required || field.name == column.first;
    if (!required) binding.columns.push_back(column);
  }
  return std::optional<TailBinding>(std::move(binding));
}

std::string SigType::to_display_string() const {
  return std::visit(
      Overload{
          [](const Expr& e) { return "Expr<" + e.constraint.to_display_string() + ">"; },
          [](const TableExpr& t) {
            // Without a requirement this prints the bare form that parse_sig_type_text reads back
            // as TableExpr.
            if (!t.requirement) return std::string("TableExpr");
            return "TableExpr<" +
                   braces(t.requirement->fields, t.requirement->tail,
                          [](const RequiredField& f) { return f.expected.to_display_string(); }) +
                   ">";
          },
          [](const SelectItems& s) {
            std::string out = "SelectItems<" + std::string(function_kind_name(s.kind));
            // The context is appended exactly as it was written.
            if (s.context) out += ", " + *s.context;
            return out + ">";
          },
          [](const ExprStruct& s) {
            return "Expr<Struct<" +
                   braces(s.fields, s.tail,
                          [](const StructField& f) { return f.type.to_sql_string(); }) +
                   ">>";
          },
      },
      value);
}

std::string TypeRefError::to_display_string() const {
  return std::visit(
      Overload{
          [](const UnsupportedSort& e) {
            return "unsupported type sort `" + e.sort + "` in `" + e.text +
                   "` (only `Expr<T>` is supported in Step 1)";
          },
          [](const NestedExpr& e) {
            return "nested `Expr<...>` is not allowed in `" + e.text +
                   "`; the inner must be a concrete type or constraint";
          },
          [](const UnknownType& e) { return "unknown type `" + e.name + "` in `" + e.text + "`"; },
          [](const Malformed& e) { return "malformed type reference: `" + e.text + "`"; },
      },
      value);
}

std::optional<TypeConstraint> parse_constraint_text(std::string_view text) {
  // These names match only as exact, untrimmed text. Padded or differently cased text goes on to
  // the SQL type parser.
  if (text == "Any") return TypeConstraint::any();
  if (text == "Numeric") return TypeConstraint::numeric();
  if (text == "Ordered") return TypeConstraint::ordered();
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  // The text is upper-cased, so "int" reads the same as "INT".
  auto parsed = parse_type_upper(unicode_upper(trimmed));
  if (!parsed) return std::nullopt;
  return TypeConstraint::concrete(std::move(parsed).value());
}

SigTypeResult parse_sig_type_text(std::string_view text) {
  // Every error carries the untrimmed original text.
  const std::string written(text);
  auto malformed = [&] { return TypeRefError{TypeRefError::Malformed{written}}; };
  auto unsupported = [&](std::string_view sort) {
    return TypeRefError{TypeRefError::UnsupportedSort{std::string(sort), written}};
  };
  auto unknown = [&](std::string_view name) {
    return TypeRefError{TypeRefError::UnknownType{std::string(name), written}};
  };

  std::string_view t = trim_unicode(text);
  // The bare TableExpr is the only form accepted without angle brackets.
  if (t == "TableExpr") return SigType{SigType::TableExpr{}};
  std::size_t lt = t.find('<');
  if (lt == std::string_view::npos) return malformed();
  // rfind takes the last '>', which closes the outermost pair. Trailing text after it, as in
  // "Expr<INT>x", is malformed.
  std::size_t gt = t.rfind('>');
  // This rejects "Expr<>" and a '>' that comes before the '<'.
  if (gt == std::string_view::npos || gt <= lt + 1) return malformed();
  if (!trim_unicode(t.substr(gt + 1)).empty()) return malformed();
  std::string_view head = trim_unicode(t.substr(0, lt));
  std::string_view inner = trim_unicode(t.substr(lt + 1, gt - lt - 1));
  if (inner.empty()) return malformed();

  // A nested '<' is never read. A non-Expr head gives UnsupportedSort and Expr<Expr<...>> gives
  // NestedExpr. Anything else, such as Expr<Struct<...>>, gives UnknownType with the whole inner
  // text as the name.
  if (std::size_t inner_lt = inner.find('<'); inner_lt != std::string_view::npos) {
    if (head != "Expr") return unsupported(head);
    if (trim_unicode(inner.substr(0, inner_lt)) == "Expr") {
      return TypeRefError{TypeRefError::NestedExpr{written}};
    }
    return unknown(inner);
  }

  // Only a comma outside parentheses ends the first argument, as in the grammar:
  // Expr<DECIMAL(18, 2), ctx> holds the type DECIMAL(18, 2).
  const std::vector<std::string_view> arguments = split_outside_brackets(inner, ',', "(", ")");
  std::string_view first = trim_unicode(arguments[0]);
  if (head.empty()) return malformed();
  if (head == "Expr") {
    // Arguments after the first are not read here, so Expr<DECIMAL(18, 2), ctx> becomes Expr of
    // DECIMAL(18, 2).
    auto constraint = parse_constraint_text(first);
    // The reported name is the whole inner text, including any context.
    if (!constraint) return unknown(inner);
    return SigType{SigType::Expr{std::move(*constraint)}};
  }
  if (head == "SelectItems") {
    std::optional<std::string> context;
    if (arguments.size() > 1) {
      // The context is everything after the first top-level comma, so SelectItems<Agg, a, b> has
      // context "a, b".
      std::string_view rest = trim_unicode(inner.substr(arguments[0].size() + 1));
      if (!rest.empty()) context = std::string(rest);
    }
    // The kind names are matched with exact case.
    if (first == "Scalar") return SigType{SigType::SelectItems{FunctionKind::Scalar, context}};
    if (first == "Agg") return SigType{SigType::SelectItems{FunctionKind::Agg, context}};
    if (first == "Window") return SigType{SigType::SelectItems{FunctionKind::Window, context}};
    return unknown(inner);
  }
  // Any other head, for example Table<...>, is reported as an unsupported sort.
  return unsupported(head);
}

}  // namespace quilm::types
