/*
 * Checks the provenance and joins that a definition's doc block declares against the SELECT of
 * that definition's body. validate_function_provenance parses the file and pairs each definition
 * with its doc block and its signature. It reads the frontmatter and hands the body's SELECT to
 * check_provenance_columns and check_declared_joins. Both of these report at the name range of the
 * signature. Provenance compares, for each output column, the bare names of the columns its
 * expression reads with the declared sources cut down to their last dotted part. Joins compare the
 * declared tables with the aliases of the body's JOIN clauses.
 */
#include "functions/provenance_validator.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "parser/fenced_blocks.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;

namespace {

using K = parser::SyntaxKind;
using Names = std::set<std::string, std::less<>>;

Diagnostic at(std::string message, const DiagnosticRange& range, Severity severity,
              DiagnosticCode code) {
  return Diagnostic{std::move(message), std::nullopt, range, severity, code};
}

// The part after the last ".": orders.amount is compared as amount.
std::string_view last_component(std::string_view source) {
  const std::size_t dot = source.rfind('.');
  return dot == std::string_view::npos ? source : source.substr(dot + 1);
}

// Uses the explicit alias when there is one, else the first IDENT token directly under the table
// reference, so `JOIN orders` is known as `orders`. A reference without either one is left out of
// the alias set.
std::optional<std::string_view> join_alias(const parser::TableRef& table) {
  if (std::optional<std::string_view> alias = table.alias()) return alias;
  for (const syntax::Element& element : table.syntax().children_with_tokens()) {
    std::optional<syntax::Token> token = element.as_token();
    if (token && parser::kind_of(*token) == K::IDENT) return token->text();
  }
  return std::nullopt;
}

}  // namespace

// Only EXPRESSION nodes that resolve to a column reference are collected. A nested expression
// therefore yields each inner reference once, in the order the walk meets it.
std::vector<parser::ColumnRef> expression_column_refs(const parser::Expression& expr) {
  std::vector<parser::ColumnRef> refs;
  for (const parser::CstNode& node : expr.syntax().preorder()) {
    if (parser::kind_of(node) != K::EXPRESSION) continue;
    if (std::optional<parser::ColumnRef> ref = parser::column_ref_of(node)) {
      refs.push_back(std::move(*ref));
    }
  }
  return refs;
}

std::vector<Diagnostic> check_provenance_columns(
    const parser::SelectStmt& body, const std::optional<std::vector<ProvenanceEntry>>& provenance,
    const DiagnosticRange& range) {
  std::vector<Diagnostic> out;
  // A provenance block that is absent or has no entries produces no diagnostics.
  if (!provenance || provenance->empty()) return out;
  // Maps each named output column to the set of column names its first expression reads. Select
  // items without an output name are skipped, so provenance can never match them.
  std::map<std::string, Names, std::less<>> reads;
  if (std::optional<parser::SelectList> list = body.select_list()) {
    for (const parser::SelectItem& item : list->items()) {
      std::optional<std::string_view> name = item.output_name();
      if (!name) continue;
      Names read;
      if (std::optional<parser::Expression> expr = item.first_expr()) {
        for (parser::ColumnRef& ref : expression_column_refs(*expr)) read.insert(ref.name);
      }
      // When two items share an output name, the later one replaces the earlier one's reads.
      reads.insert_or_assign(std::string(*name), std::move(read));
    }
  }
  for (const ProvenanceEntry& entry : *provenance) {
    Names declared;
    // Declared sources are cut to their last component, and reads are plain names. So
    // `orders.amount` and `items.amount` fold into one declared `amount`.
    for (const std::string& source : entry.sources) declared.emplace(last_component(source));
    auto produced = reads.find(entry.column);
    // An entry whose column the SELECT does not produce gets this single error, and its sources
    // are then not compared.
    if (produced == reads.end()) {
      out.push_back(at("provenance declares output column `" + entry.column +
                           "` but it was not found in the SELECT list",
                       range, Severity::Error, DiagnosticCode::ProvenanceMismatch));
      continue;
    }
    // Both sets are ordered, so the errors for each entry come out in name order: missing sources
    // first, then undeclared reads.
    for (const std::string& source : declared) {
      if (produced->second.contains(source)) continue;
      out.push_back(at("provenance for `" + entry.column + "` declares source column `" + source +
                           "` but the body does not read it",
                       range, Severity::Error, DiagnosticCode::ProvenanceMismatch));
    }
    for (const std::string& column : produced->second) {
      if (declared.contains(column)) continue;
      out.push_back(at("provenance for `" + entry.column + "` does not declare source column `" +
                           column + "` but the body reads it",
                       range, Severity::Error, DiagnosticCode::ProvenanceMismatch));
    }
  }
  return out;
}

std::vector<Diagnostic> check_declared_joins(const parser::SelectStmt& body,
                                             const std::vector<JoinSpec>& joins,
                                             const DiagnosticRange& range) {
  std::vector<Diagnostic> out;
  // With no declared joins there is nothing to compare, and no diagnostics follow.
  if (joins.empty()) return out;
  // Only aliases of JOIN clauses are gathered. The FROM clause's first table is not among them, so
  // declaring a join on it always reports a mismatch.
  Names aliases;
  if (std::optional<parser::FromClause> from = body.from_clause()) {
    for (const parser::JoinClause& join : from->joins()) {
      std::optional<parser::TableRef> table = join.table_ref();
      if (!table) continue;
      if (std::optional<std::string_view> alias = join_alias(*table)) aliases.emplace(*alias);
    }
  }
  std::string listed;
  // The ordered set makes this list come out sorted, such as `a, b`; it is empty when the body has
  // no joins.
  for (const std::string& alias : aliases) listed += (listed.empty() ? "" : ", ") + alias;
  for (const JoinSpec& join : joins) {
    // Every join that gives a cardinality gets this warning, whether or not its table is found.
    if (!join.cardinality.empty()) {
      out.push_back(at("declared cardinality `" + join.cardinality + "` for join on `" +
                           join.table +
                           "` cannot be verified statically (\u00a720E soundness caveat \u2014 "
                           "this is trusted, not checked against data)",
                       range, Severity::Warning, DiagnosticCode::DeclaredCardinalityUnverifiable));
    }
    if (!aliases.contains(join.table)) {
      out.push_back(at("declared join on `" + join.table +
                           "` not found in the body's FROM clause; actual join aliases: [" +
                           listed + "]",
                       range, Severity::Error, DiagnosticCode::JoinsMismatch));
    }
  }
  return out;
}

std::vector<Diagnostic> validate_function_provenance(const Database& db, SourceFile file) {
  std::vector<Diagnostic> out;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const parser::CstNode root = parse->root();
  // A parse whose root is not a file yields no diagnostics.
  if (!parser::File::cast(root)) return out;
  const std::shared_ptr<const FunctionSigList> signatures = file_signature_inputs(db, file);
  const std::shared_ptr<const std::string> text = db.text(file);
  std::vector<parser::QuilmDefine> defines;
  std::vector<std::size_t> offsets;
  for (const parser::QuilmDefine& define : parser::children_as<parser::QuilmDefine>(root)) {
    defines.push_back(define);
    offsets.push_back(define.syntax().offset());
  }
  // The doc blocks of all definitions in one pass over the text.
  const std::vector<std::optional<parser::FencedBlock>> docs =
      parser::doc_blocks_for_offsets(*text, offsets);
  for (std::size_t i = 0; i < defines.size(); ++i) {
    const parser::QuilmDefine& define = defines[i];
    if (!docs[i]) continue;
    const FunctionFrontmatter frontmatter = parse_function_frontmatter(docs[i]->content);
    // The frontmatter is parsed on its own here; its warnings are not reported by this check.
    if (!frontmatter.provenance && frontmatter.joins.empty()) continue;
    // An unnamed definition is looked up as the empty name.
    const std::string_view name = define.name().value_or("");
    DiagnosticRange range;
    auto signature = std::find_if(signatures->begin(), signatures->end(),
                                  [&](const types::FunctionSig& sig) { return sig.name == name; });
    // When no signature matches the name, the range is left default-constructed.
    if (signature != signatures->end()) range = signature->name_range;
    std::optional<parser::DefineBody> body = define.body();
    std::optional<parser::SelectStmt> select =
        body ? parser::child_as<parser::SelectStmt>(body->syntax()) : std::nullopt;
    // Only bodies that are a plain SELECT statement are checked; other bodies are skipped.
    if (!select) continue;
    if (frontmatter.provenance) {
      std::vector<Diagnostic> found =
          check_provenance_columns(*select, frontmatter.provenance, range);
      out.insert(out.end(), found.begin(), found.end());
    }
    // The joins check runs even with no declared joins, and then returns nothing.
    std::vector<Diagnostic> found = check_declared_joins(*select, frontmatter.joins, range);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace quilm::functions
