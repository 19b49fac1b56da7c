/*
 * Turns the top-level define and extern statements of a parsed file into signature records.
 * collect_file_signatures picks those statements out of the root's children and fetches all their
 * doc blocks in one pass. It then hands each statement to define_record or extern_record, which
 * both fill the shared fields through common_record. Parameter and return types go through
 * sig_type_from_syntax. That function first tries to read a TableExpr row requirement or an Expr
 * struct from the tree, and only then parses the type's text. A statement with no name, or with no
 * name span, produces no record.
 */
#include "types/file_signatures.hpp"

#include <string>
#include <utility>

#include "base/text.hpp"
#include "parser/fenced_blocks.hpp"
#include "types/type_parse.hpp"

namespace quilm::types {

namespace {

// One parameter, its ranges as byte spans of the parsed text.
FunctionParam param_record(const parser::Param& param) {
  FunctionParam out;
  // With no type reference, type, type_text, type_range and context all stay empty. common_record
  // then counts this parameter as MissingParamType.
  if (auto type_ref = param.type_ref()) {
    out.type_text = std::string(type_ref->text());
    out.type = sig_type_from_syntax(*type_ref);
    out.type_range = type_ref->range();
    if (auto context = type_ref->expr_context()) out.context = std::string(*context);
  }
  out.name_range = param.name_range();
  out.name = std::string(param.name().value_or(""));
  // Only whether a default exists is recorded, not its value.
  out.has_default = param.default_value().has_value();
  return out;
}

// A row field's expected type: a concrete type or one of the constraint names; an empty or
// unreadable text expects anything.
ExpectedType expected_from_text(std::string_view text) {
  // parse_constraint_text matches Any, Numeric and Ordered only on exact text, so the text is
  // trimmed first. That way " Numeric " still reads as the constraint.
  auto constraint = parse_constraint_text(trim_unicode(text));
  // Example: a field written "x:" with no type expects Any, so a column of any type satisfies it.
  if (!constraint) return {ExpectedType::Constraint{TypeConstraint::any()}};
  // A concrete SQL type becomes ExpectedType::Type, so matching it uses type equivalence rather
  // than the exact equality of a Concrete constraint.
  if (auto* concrete = std::get_if<TypeConstraint::Concrete>(&constraint->value)) {
    return {ExpectedType::Type{std::move(concrete->type)}};
  }
  return {ExpectedType::Constraint{std::move(*constraint)}};
}

// A struct field's type: UNKNOWN when empty or unreadable.
SqlType struct_field_type(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return SqlType::Unknown{};
  // The type parser is given the trimmed text after upper-casing it.
  auto parsed = parse_type_upper(unicode_upper(trimmed));
  return parsed ? std::move(parsed).value() : SqlType(SqlType::Unknown{});
}

// A comment between a type's tokens reads as a space: the type is read from its text.
template <class Field>
std::string field_type_text(const Field& field) {
  auto type_ref = field.type_ref();
  // A field without a type reference yields "". The callers turn that into an Any expectation or
  // an UNKNOWN type.
  return type_ref ? parser::text_with_comments_as_spaces(type_ref->syntax()) : std::string{};
}

// The parts that definitions and externs share: parameters, result, completeness, backends.
// `doc` is the content of the declaration's doc block, if any.
template <class Decl>
FunctionSig common_record(const Decl& decl, std::string name, parser::TextSpan name_span,
                          const std::optional<std::string>& doc) {
  FunctionSig sig;
  sig.name = std::move(name);
  sig.name_range = name_span;
  if (auto list = decl.param_list()) {
    for (const parser::Param& param : list->params()) {
      sig.params.push_back(param_record(param));
    }
  }
  if (auto ret = decl.return_type()) {
    sig.return_text = std::string(ret->text());
    sig.ret = sig_type_from_syntax(*ret);
    sig.return_range = ret->range();
  }
  // A parameter whose type text exists but fails to parse still counts as typed. So an unreadable
  // type can still be Complete.
  bool missing_param_type = false;
  for (const auto& param : sig.params) missing_param_type = missing_param_type || !param.type_text;
  // A missing parameter type outranks a missing result. A define with an untyped parameter and no
  // result is therefore MissingParamType.
  sig.completeness = missing_param_type ? SignatureCompleteness::MissingParamType
                     : !sig.return_text ? SignatureCompleteness::MissingReturnType
                                        : SignatureCompleteness::Complete;
  // With no doc block, or one with no backends: line, both declared_backends and backends_error
  // stay empty.
  if (doc) {
    BackendsAnnotation annotation = read_backends_annotation(*doc);
    if (auto* list = std::get_if<BackendsAnnotation::List>(&annotation.value)) {
      sig.declared_backends = BackendSet::of(std::move(list->names));
    } else if (auto* error = std::get_if<BackendsAnnotation::Error>(&annotation.value)) {
      sig.backends_error = std::move(error->message);
    }
  }
  return sig;
}

}  // namespace

std::optional<SigType> table_requirement_from_syntax(const parser::TypeRef& type_ref) {
  auto head = type_ref.head();
  // Only a reference whose head is TableExpr can carry a row requirement.
  if (!head || head->kind != parser::TypeHead::Kind::TableExpr) return std::nullopt;
  auto requirement = type_ref.row_requirement();
  // A bare TableExpr without braces yields nothing here. sig_type_from_syntax then falls back to
  // text, which reads it as a TableExpr without a requirement.
  if (!requirement) return std::nullopt;
  RowRequirement out;
  for (const parser::RowField& field : requirement->fields()) {
    auto name = field.name();
    // A field the parser could not name is left out without an error.
    if (!name) continue;
    out.fields.push_back({std::string(*name), expected_from_text(field_type_text(field))});
  }
  parser::RowTailName tail = requirement->tail_name();
  switch (tail.kind) {
    case parser::RowTailName::Kind::Anonymous:
      out.tail = TailKind::anonymous();
      break;
    case parser::RowTailName::Kind::Named:
      out.tail = TailKind::named(std::string(tail.name));
      break;
    case parser::RowTailName::Kind::None:
      out.tail = TailKind::closed();
      break;
  }
  return SigType{SigType::TableExpr{std::move(out)}};
}

std::optional<SigType> struct_expr_from_syntax(const parser::TypeRef& type_ref) {
  auto head = type_ref.head();
  if (!head || head->kind != parser::TypeHead::Kind::Expr) return std::nullopt;
  std::optional<parser::StructType> struct_type;
  // Preorder visits outer nodes first, so the first StructType found is the outermost one under
  // the reference.
  for (const parser::CstNode& node : type_ref.syntax().preorder()) {
    if ((struct_type = parser::StructType::cast(node))) break;
  }
  if (!struct_type) return std::nullopt;
  // The tail stays closed unless the struct has a row tail.
  SigType::ExprStruct out{{}, TailKind::closed()};
  for (const parser::StructField& field : struct_type->fields()) {
    auto name = field.name();
    if (!name) continue;
    out.fields.push_back({std::string(*name), struct_field_type(field_type_text(field))});
  }
  if (auto tail = struct_type->row_tail()) {
    auto name = tail->name();
    // A bare `..` with no name becomes an anonymous tail.
    out.tail = name ? TailKind::named(std::string(*name)) : TailKind::anonymous();
  }
  return SigType{std::move(out)};
}

SigTypeResult sig_type_from_syntax(const parser::TypeRef& type_ref) {
  // The tree readers must run first. parse_sig_type_text fails on these forms, for example
  // Expr<Struct<...>> gives UnknownType because its inner text holds '<'.
  if (auto table = table_requirement_from_syntax(type_ref)) return std::move(*table);
  if (auto structured = struct_expr_from_syntax(type_ref)) return std::move(*structured);
  return parse_sig_type_text(parser::text_with_comments_as_spaces(type_ref.syntax()));
}

namespace {

std::optional<FunctionSig> define_record(const parser::QuilmDefine& define,
                                         const std::optional<std::string>& doc) {
  auto name = define.name();
  auto name_span = define.name_range();
  // A record needs both the name and its span, since name_range is not optional in FunctionSig.
  if (!name || !name_span) return std::nullopt;
  return common_record(define, std::string(*name), *name_span, doc);
}

std::optional<FunctionSig> extern_record(const parser::QuilmExtern& decl,
                                         const std::optional<std::string>& doc) {
  auto name = decl.name();
  auto name_span = decl.name_range();
  if (!name || !name_span) return std::nullopt;
  FunctionSig sig = common_record(decl, std::string(*name), *name_span, doc);
  sig.is_extern = true;
  if (auto qualifier = decl.qualifier()) {
    // extern_name is set only for an extern that has a qualifier.
    sig.extern_name = sig.name;
    // A list from the doc block wins over the qualifier.
    if (!sig.declared_backends) {
      // The qualifier alone becomes a one-name backends list, normalised in the same way as names
      // from a doc block.
      sig.declared_backends = BackendSet::of(normalize_backend_names({std::string(*qualifier)}));
    }
  }
  return sig;
}

}  // namespace

std::vector<FunctionSig> collect_file_signatures(const parser::CstNode& root,
                                                 std::string_view /*parsed_text*/,
                                                 std::string_view raw_text) {
  std::vector<parser::CstNode> statements;
  std::vector<std::size_t> offsets;
  for (const parser::CstNode& child : root.children()) {
    // Only direct children of the root are examined, so the records come out in file order.
    if (!parser::QuilmDefine::cast(child) && !parser::QuilmExtern::cast(child)) continue;
    statements.push_back(child);
    offsets.push_back(child.offset());
  }
  // A model has none: no pass for doc blocks on each of its edits.
  if (statements.empty()) return {};
  // One pass for the doc blocks, however many statements the file holds.
  std::vector<std::optional<parser::FencedBlock>> blocks =
      parser::doc_blocks_for_offsets(raw_text, offsets);
  // blocks[i] is read as the doc block of statements[i], since both follow the order of offsets.
  std::vector<FunctionSig> sigs;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    std::optional<std::string> doc;
    // Each block is used once, so its content is moved rather than copied.
    if (blocks[i]) doc = std::move(blocks[i]->content);
    std::optional<FunctionSig> sig;
    // The statement is cast again to tell a define from an extern, because only the plain node was
    // kept.
    if (auto define = parser::QuilmDefine::cast(statements[i])) {
      sig = define_record(*define, doc);
    } else if (auto decl = parser::QuilmExtern::cast(statements[i])) {
      sig = extern_record(*decl, doc);
    }
    // A statement that produced no record is skipped, so sigs can be shorter than statements.
    if (sig) sigs.push_back(std::move(*sig));
  }
  return sigs;
}

}  // namespace quilm::types
