#include "typing/row_requirements.hpp"

namespace quilm::db {

namespace {

using types::SqlType;

bool is_table_param(const types::FunctionParam& param) {
  return param.type && param.type->ok() &&
         std::holds_alternative<types::SigType::TableExpr>(param.type->value().value);
}

}  // namespace

bool type_satisfies(const SqlType& declared, const SqlType& actual) {
  if (declared.equivalent(actual)) return true;
  if (declared.is<SqlType::BigInt>()) {
    return actual.is<SqlType::SmallInt>() || actual.is<SqlType::Integer>();
  }
  return declared.is<SqlType::Integer>() && actual.is<SqlType::SmallInt>();
}

RowMatch row_requirement_mismatch(std::span<const types::StructField> required,
                                  std::span<const types::ColumnItem> given,
                                  const types::TailKind& tail) {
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
  const auto* named = std::get_if<types::TailKind::Named>(&tail.value);
  if (!named) return std::optional<types::TailBinding>();
  NameSet names;
  for (const types::StructField& field : required) names.insert(field.name);
  return std::optional<types::TailBinding>(
      types::TailBinding{named->name, filter_fields_not_in_set(given, names)});
}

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
    if (!path_call_columns) continue;
    if (auto columns = path_call_columns(item)) scope.add_relation(*alias, *columns);
  }
}

}  // namespace quilm::db
