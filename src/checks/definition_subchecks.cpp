// The sub-checks of a file's own function definitions (all but the checks of calls in models and
// the pushdown advisory), each over the file's signature records and top-level definitions.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "checks/call_services.hpp"
#include "checks/function_subchecks.hpp"
#include "checks/workspace_functions.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "checks/type_context_query.hpp"
#include "functions/body_checks.hpp"
#include "functions/call_graph_steps.hpp"
#include "functions/cte_context.hpp"
#include "functions/frontmatter.hpp"
#include "functions/function_backends.hpp"
#include "functions/node_span.hpp"
#include "functions/splice_contexts.hpp"
#include "parser/fenced_blocks.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;  // the function definitions the checks run

namespace {

// The four fragment sort names; matching against them is exact and case-sensitive, so "aggexpr" is
// not one of them. `is_fragment_kind_error` uses them to leave type errors about these sorts to
// other checks.
constexpr std::array<std::string_view, 4> kFragmentKindNames = {"AggExpr", "TableExpr",
                                                                "WindowExpr", "SelectItems"};

// Every diagnostic built here is an Error with no second field; the frontmatter check builds its
// own so that it can keep each warning's own severity.
Diagnostic error_at(std::string message, const DiagnosticRange& range, DiagnosticCode code) {
  return Diagnostic{std::move(message), std::nullopt, range, Severity::Error, code};
}

// The leading run of ASCII letters, digits and underscores of the trimmed text.
std::string_view leading_identifier(std::string_view text) {
  // Trimming first means leading blanks do not hide the name. For example, "  AggExpr<INT>" yields
  // "AggExpr". Text that starts with any other character yields an empty view.
  text = trim_unicode(text);
  std::size_t end = 0;
  // The cast to unsigned char keeps bytes above 0x7F from reaching `isalnum` as negative values.
  while (end < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
    ++end;
  }
  return text.substr(0, end);
}

bool is_fragment_kind_name(std::string_view name) {
  return std::find(kFragmentKindNames.begin(), kFragmentKindNames.end(), name) !=
         kFragmentKindNames.end();
}

// A type error that only says the type is a fragment sort, which other checks deal with.
bool is_fragment_kind_error(const types::TypeRefError& error) {
  // An UnsupportedSort error is tested by its sort name as given. A Malformed error is tested by
  // the leading identifier of its raw text, so "SelectItems(" still counts. Any other error kind
  // is reported by the caller.
  if (const auto* sort = std::get_if<types::TypeRefError::UnsupportedSort>(&error.value)) {
    return is_fragment_kind_name(sort->sort);
  }
  if (const auto* malformed = std::get_if<types::TypeRefError::Malformed>(&error.value)) {
    return is_fragment_kind_name(leading_identifier(malformed->text));
  }
  return false;
}

const types::TypeRefError* type_error(const types::SigTypeSlot& slot) {
  // The result is null both for an empty slot and for a type that parsed. Otherwise it points into
  // the slot and is valid only while the signature list lives.
  return slot && !slot->ok() ? &slot->error() : nullptr;
}

// What the sub-checks read of one file, with the first signature and the first definition of each
// name at hand.
struct FileDefinitions {
  // The constructor's initializer for `has_file_root` dereferences this field, so `parse` must
  // stay declared before `has_file_root`.
  std::shared_ptr<const parser::Parse> parse;
  // Owns the signatures whose `name` strings the keys of `first_signatures` view, which keeps
  // those keys valid for this object's lifetime.
  std::shared_ptr<const FunctionSigList> signatures;
  std::shared_ptr<const std::string> text;  // as written, doc blocks included
  bool has_file_root = false;
  // `try_emplace` keeps the first entry of a repeated name. A later signature or define with the
  // same name is never looked up through these maps.
  std::map<std::string_view, const types::FunctionSig*, std::less<>> first_signatures;
  std::map<std::string_view, parser::QuilmDefine, std::less<>> first_defines;

  FileDefinitions(const Database& db, SourceFile file)
      : parse(parse_file(db, file)),
        signatures(file_signature_inputs(db, file)),
        text(db.text(file)),
        has_file_root(parser::File::cast(parse->root()).has_value()) {
    // Signatures are indexed even without a file root, so `signature_of` still works for a file
    // whose tree is not a File.
    for (const types::FunctionSig& signature : *signatures) {
      first_signatures.try_emplace(signature.name, &signature);
    }
    // With no file root, the root's children are never read as defines, and `first_defines` stays
    // empty.
    if (!has_file_root) return;
    for (const parser::QuilmDefine& define : defines()) {
      if (std::optional<std::string_view> name = define.name()) {
        first_defines.try_emplace(*name, define);
      }
    }
  }

  // Whether the file holds a named quilm.define (none unless it has a file root).
  bool defines_any_name() const { return !first_defines.empty(); }

  // The tree's text: the file's text with its `---` blocks masked.
  std::string_view masked_text() const { return parse->root().text(); }

  const types::FunctionSig* signature_of(std::optional<std::string_view> name) const {
    // An unnamed definition never matches a signature.
    if (!name) return nullptr;
    auto found = first_signatures.find(*name);
    return found == first_signatures.end() ? nullptr : found->second;
  }
  DiagnosticRange name_range_of(std::optional<std::string_view> name) const {
    const types::FunctionSig* signature = signature_of(name);
    // A default range is used when no signature carries the name. Frontmatter diagnostics for a
    // nameless or unsigned statement then land there.
    return signature ? signature->name_range : DiagnosticRange{};
  }

  parser::TypedChildren<parser::QuilmDefine> defines() const {
    return parser::children_as<parser::QuilmDefine>(parse->root());
  }
  parser::TypedChildren<parser::QuilmExtern> externs() const {
    return parser::children_as<parser::QuilmExtern>(parse->root());
  }
  // Returns the first define of the name, which may not be the one currently being visited when a
  // name is defined twice.
  std::optional<parser::QuilmDefine> define_named(std::string_view name) const {
    auto found = first_defines.find(name);
    if (found == first_defines.end()) return std::nullopt;
    return found->second;
  }
};

std::optional<parser::SelectStmt> query_body(const parser::QuilmDefine& define) {
  std::optional<parser::DefineBody> body = define.body();
  // Empty both when the define has no body and when its body is an expression rather than a
  // SELECT.
  return body ? body->select_stmt() : std::nullopt;
}

// The frontmatter of each definition, then of each declaration, that has a doc block, with the
// name of its statement. The doc blocks are found in one pass over the text.
template <class Visit>
void for_each_frontmatter(const FileDefinitions& file, Visit visit) {
  // `names` and `offsets` run in parallel: all defines first, then all externs. Index i of the
  // returned blocks therefore belongs to the i-th statement in that order.
  std::vector<std::optional<std::string_view>> names;
  std::vector<std::size_t> offsets;
  for (const parser::QuilmDefine& define : file.defines()) {
    names.push_back(define.name());
    offsets.push_back(define.syntax().offset());
  }
  for (const parser::QuilmExtern& declared : file.externs()) {
    names.push_back(declared.name());
    offsets.push_back(declared.syntax().offset());
  }
  // A model (no definitions) is not scanned for fenced blocks on every check.
  if (offsets.empty()) return;
  // One pass over the raw text, doc blocks included. This is why `text` is kept rather than the
  // masked tree text.
  const std::vector<std::optional<parser::FencedBlock>> blocks =
      parser::doc_blocks_for_offsets(*file.text, offsets);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Statements without a doc block are skipped. The name passed along may be empty when the
    // statement has none.
    if (blocks[i]) visit(parse_function_frontmatter(blocks[i]->content), names[i]);
  }
}

// What `check` finds in the query body of each definition, with the definition's signature (null
// when the file has none of its name), in file order.
template <class Check>
std::vector<Diagnostic> for_each_query_body(const FileDefinitions& definitions, Check check) {
  std::vector<Diagnostic> out;
  // Without a file root there are no defines to walk, so the result is empty.
  if (!definitions.has_file_root) return out;
  for (const parser::QuilmDefine& define : definitions.defines()) {
    std::optional<parser::SelectStmt> body = query_body(define);
    // Expression bodies are not the concern of these callbacks and are skipped.
    if (!body) continue;
    // The signature is looked up by name. Two defines of one name both get the first signature,
    // and a define with no matching signature gets null.
    std::vector<Diagnostic> found = check(*body, definitions.signature_of(define.name()));
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

bool holds_path_call(const parser::Expression& expr) {
  // The whole-tree test is a cheap early exit. Only when some path call exists anywhere is this
  // expression's own subtree walked.
  if (!parser::tree_holds_kind(*expr.syntax().tree(), parser::SyntaxKind::QUILM_PATH_CALL))
    return false;
  for (const parser::CstNode& node : expr.syntax().preorder()) {
    if (parser::kind_of(node) == parser::SyntaxKind::QUILM_PATH_CALL) return true;
  }
  return false;
}

bool backend_supports_struct_literal(std::string_view backend) {
  // The backend name is compared case-insensitively, so "DuckDB" and "duckdb" both pass.
  const std::string lowered = ascii_lower(backend);
  return lowered == "spark" || lowered == "duckdb" || lowered == "postgres" ||
         lowered == "databricks";
}

}  // namespace

// For each signature, parameter type errors are reported first, then the return type error. An
// error without a source range, or one that only names a fragment sort, is not reported.
std::vector<Diagnostic> check_function_type_refs(const Database& db, Workspace, SourceFile file) {
  std::vector<Diagnostic> out;
  for (const types::FunctionSig& signature : *file_signature_inputs(db, file)) {
    for (const types::FunctionParam& param : signature.params) {
      const types::TypeRefError* error = type_error(param.type);
      if (!error || !param.type_range || is_fragment_kind_error(*error)) continue;
      out.push_back(
          error_at("Invalid type for parameter `" + param.name + "`: " + error->to_display_string(),
                   *param.type_range, DiagnosticCode::InvalidFunctionTypeRef));
    }
    const types::TypeRefError* error = type_error(signature.ret);
    // A missing return range or a fragment-sort return error skips only the return diagnostic; the
    // parameter errors above are already pushed.
    if (!error || !signature.return_range || is_fragment_kind_error(*error)) continue;
    out.push_back(error_at(
        "Invalid return type for function `" + signature.name + "`: " + error->to_display_string(),
        *signature.return_range, DiagnosticCode::InvalidFunctionTypeRef));
  }
  return out;
}

std::vector<Diagnostic> check_parameter_contexts(const Database& db, Workspace, SourceFile file) {
  const FileDefinitions definitions(db, file);
  std::vector<Diagnostic> out;
  // Even signatures are not checked when the file has no root.
  if (!definitions.has_file_root) return out;
  for (const types::FunctionSig& signature : *definitions.signatures) {
    // The names a context may refer to are the signature's parameters plus, for a non-extern with
    // a query body, the names of the first define's CTEs. For example, parameters a and b with
    // `WITH c AS (...)` accept a, b and c.
    NameSet known;
    for (const types::FunctionParam& param : signature.params) known.insert(param.name);
    std::optional<parser::QuilmDefine> define;
    if (!signature.is_extern) define = definitions.define_named(signature.name);
    if (define) {
      std::optional<parser::SelectStmt> body = query_body(*define);
      std::optional<parser::WithClause> with = body ? body->with_clause() : std::nullopt;
      if (with) {
        for (const parser::Cte& cte : with->ctes()) {
          if (std::optional<std::string_view> name = cte.name()) known.emplace(*name);
        }
      }
    }
    for (const types::FunctionParam& param : signature.params) {
      std::vector<std::string> tested;
      // A parameter can carry two contexts, its own and that of a SelectItems type. Each is tested
      // separately, so one parameter can produce two errors.
      if (param.context) tested.push_back(*param.context);
      if (param.type && param.type->ok()) {
        const auto* items = std::get_if<types::SigType::SelectItems>(&param.type->value().value);
        if (items && items->context) tested.push_back(*items->context);
      }
      for (const std::string& name : tested) {
        // A context that names nothing is only reported when the parameter has a type range to
        // place it at.
        if (known.contains(name) || !param.type_range) continue;
        out.push_back(error_at("Context `" + name + "` in parameter `" + param.name +
                                   "` does not name a parameter or CTE in `" + signature.name + "`",
                               *param.type_range, DiagnosticCode::UnknownContext));
      }
    }
  }
  return out;
}

std::vector<Diagnostic> collect_splice_context_diagnostics(const Database& db, Workspace,
                                                           SourceFile file) {
  const FileDefinitions definitions(db, file);
  return for_each_query_body(
      definitions, [&](const parser::SelectStmt& body, const types::FunctionSig*) {
        // Each query body is checked against an empty TypeContext, so nothing from the signature's
        // parameters is in scope. Only the diagnostics of the result are kept.
        return query_body_context(body, TypeContext()).diagnostics;
      });
}

std::vector<Diagnostic> check_context_annotations_in_file(const Database& db, Workspace,
                                                          SourceFile file) {
  const FileDefinitions definitions(db, file);
  return for_each_query_body(
      definitions, [&](const parser::SelectStmt& body, const types::FunctionSig* signature) {
        // Definitions whose name has no signature produce nothing.
        return signature ? check_context_annotations(*signature, body) : std::vector<Diagnostic>{};
      });
}

std::vector<Diagnostic> check_function_definitions(const Database& db, Workspace workspace,
                                                   SourceFile file) {
  const FileDefinitions definitions(db, file);
  std::vector<Diagnostic> out;
  // A file that defines nothing (every model) has no body to check: it never reads the
  // workspace's call graph, which each edit would otherwise walk again.
  if (!definitions.defines_any_name()) return out;
  const std::shared_ptr<const FunctionNameSet> on_cycle = function_call_cycle_fn_ids(db, workspace);
  std::optional<CallCheckOperation> check_call;
  std::shared_ptr<const FunctionMap> workspace_functions;
  for (const parser::QuilmDefine& define : definitions.defines()) {
    const types::FunctionSig* signature = definitions.signature_of(define.name());
    // Functions on a call cycle are skipped here because `check_function_call_cycles` reports
    // them. Fragment functions and unsigned definitions are skipped as well.
    if (!signature || is_fragment_function(*signature) || on_cycle->contains(signature->name)) {
      continue;
    }
    std::optional<parser::DefineBody> body = define.body();
    // Query bodies are handled by the query-body checks; only expression bodies go on.
    if (!body || body->select_stmt()) continue;
    std::optional<parser::Expression> expr = body->first_expr();
    if (!expr) continue;
    // The call checker is built once, on the first body that needs it, and reused for every later
    // definition in the file.
    if (!check_call) check_call = run_call_checker_closure(db, workspace, file);
    std::vector<Diagnostic> found = check_function_body(
        signature->params, *expr, definitions.masked_text(), *check_call);
    out.insert(out.end(), found.begin(), found.end());
    // The return type is only compared when the signature is complete; otherwise only the body
    // check above runs.
    if (signature->completeness == types::SignatureCompleteness::Complete) {
      // Without the workspace's functions a call in the body has no type, and an operator over
      // it would take the other operand's type: a body correct as written would be reported.
      std::shared_ptr<const FunctionMap> functions;
      // The workspace function map is loaded at most once and passed only when the body holds a
      // path call. Other bodies get a null map.
      if (holds_path_call(*expr)) {
        if (!workspace_functions) workspace_functions = workspace_function_scope(db, workspace);
        functions = workspace_functions;
      }
      found = check_return_type(*signature, *expr, definitions.masked_text(), functions);
      out.insert(out.end(), found.begin(), found.end());
    }
  }
  return out;
}

std::vector<Diagnostic> check_function_backends(const Database& db, Workspace workspace,
                                                SourceFile file) {
  const FileDefinitions definitions(db, file);
  std::vector<Diagnostic> out;
  for (const types::FunctionSig& signature : *definitions.signatures) {
    // A frontmatter error is reported even for externs. It replaces the widening check for that
    // signature.
    if (signature.backends_error) {
      out.push_back(
          error_at("Invalid frontmatter for `" + signature.name + "`: " + *signature.backends_error,
                   signature.name_range, DiagnosticCode::BackendsWideningNotAllowed));
      continue;
    }
    // Externs have no body to infer from, and a signature without declared backends has nothing to
    // widen.
    if (signature.is_extern || !signature.declared_backends) continue;
    // The backends the expression body of the file's first definition of the name implies; a
    // function without one here is passed over.
    std::optional<parser::QuilmDefine> define =
        definitions.has_file_root ? definitions.define_named(signature.name) : std::nullopt;
    std::optional<parser::DefineBody> body = define ? define->body() : std::nullopt;
    std::optional<parser::Expression> expr = body ? body->first_expr() : std::nullopt;
    if (!expr) continue;
    const types::BackendSet inferred = function_backends_in_text(*expr, db, workspace);
    // Only a string answer is reported; any other alternative means the declared backends are
    // accepted.
    const auto answer = backends_widening_message(signature.declared_backends, inferred);
    if (const std::string* message = std::get_if<std::string>(&answer)) {
      out.push_back(error_at("Function `" + signature.name + "`: " + *message, signature.name_range,
                             DiagnosticCode::BackendsWideningNotAllowed));
    }
  }
  return out;
}

std::vector<Diagnostic> check_frontmatter_warnings(const Database& db, Workspace, SourceFile file) {
  const FileDefinitions definitions(db, file);
  std::vector<Diagnostic> out;
  if (!definitions.has_file_root) return out;
  for_each_frontmatter(definitions, [&](const FunctionFrontmatter& frontmatter,
                                        std::optional<std::string_view> name) {
    for (const FrontmatterWarning& warning : frontmatter.warnings) {
      // The warning keeps its own severity and message. It is placed at the name of the first
      // signature of that name, or at a default range.
      out.push_back(Diagnostic{warning.message, std::nullopt, definitions.name_range_of(name),
                               warning.severity, DiagnosticCode::FrontmatterParseError});
    }
  });
  return out;
}

std::vector<Diagnostic> check_unstable_schema_provenance(const Database& db, Workspace,
                                                         SourceFile file, bool unstable) {
  std::vector<Diagnostic> out;
  // With the unstable flag set, provenance is allowed and no frontmatter is parsed at all.
  if (unstable) return out;
  const FileDefinitions definitions(db, file);
  if (!definitions.has_file_root) return out;
  for_each_frontmatter(definitions, [&](const FunctionFrontmatter& frontmatter,
                                        std::optional<std::string_view> name) {
    if (!frontmatter.provenance) return;
    // A doc block of a nameless statement yields an empty name in the message.
    out.push_back(error_at(
        "function `" + std::string(name.value_or("")) +
            "` declares `provenance:` in its frontmatter but the workspace does not have "
            "`unstable_schema: true` in quilm.yml; set `unstable_schema: true` to enable this "
            "unstable feature",
        definitions.name_range_of(name), DiagnosticCode::UnstableSchemaRequired));
  });
  return out;
}

std::vector<Diagnostic> check_extern_fragment_params(const Database& db, Workspace,
                                                     SourceFile file) {
  std::vector<Diagnostic> out;
  // Only externs are checked; a define may take fragment sorts through its own checks.
  for (const types::FunctionSig& signature : *file_signature_inputs(db, file)) {
    if (!signature.is_extern) continue;
    for (const types::FunctionParam& param : signature.params) {
      if (!param.type || !param.type_range) continue;
      bool flagged = false;
      if (param.type->ok()) {
        // Flagged are a parsed SelectItems type, and an OrderSpec type whether it failed as an
        // unsupported sort or as malformed text starting with OrderSpec. Other fragment sorts such
        // as AggExpr are not flagged here.
        flagged = std::holds_alternative<types::SigType::SelectItems>(param.type->value().value);
      } else if (const auto* sort = std::get_if<types::TypeRefError::UnsupportedSort>(
                     &param.type->error().value)) {
        flagged = sort->sort == "OrderSpec";
      } else if (const auto* malformed =
                     std::get_if<types::TypeRefError::Malformed>(&param.type->error().value)) {
        flagged = leading_identifier(malformed->text) == "OrderSpec";
      }
      if (!flagged) continue;
      out.push_back(error_at(
          "parameter `" + param.name + "` of `quilm.extern " + signature.name +
              "` uses a fragment-sort type; fragment sorts (`SelectItems`, `OrderSpec`) require "
              "PASSING clauses which `quilm.extern` does not support (\u00a716 #18)",
          *param.type_range, DiagnosticCode::ExternFragmentParamUnsupported));
    }
  }
  return out;
}

std::vector<Diagnostic> check_as_struct_backends(
    const Database& db, Workspace, SourceFile file,
    const std::optional<std::vector<std::string>>& active_backends) {
  const FileDefinitions definitions(db, file);
  std::vector<Diagnostic> out;
  // Only quilm.as_struct calls are reported: a file without one needs no walk of its definitions.
  if (!definitions.has_file_root ||
      !parser::tree_holds_kind(*definitions.parse->tree, parser::SyntaxKind::QUILM_AS_STRUCT_CALL)) {
    return out;
  }
  for (const types::FunctionSig& signature : *definitions.signatures) {
    std::vector<std::string> backends;
    // Declared backend names take precedence over the workspace's active list. A signature with
    // neither is not checked, and an empty list has no unsupported backend.
    if (signature.declared_backends && signature.declared_backends->names) {
      backends = *signature.declared_backends->names;
    } else if (active_backends) {
      backends = *active_backends;
    } else {
      continue;
    }
    std::optional<parser::QuilmDefine> define = definitions.define_named(signature.name);
    // Externs and signatures with no define of their name are passed over.
    if (!define) continue;
    // Only the first backend lacking struct literals is named. For example, with ["duckdb",
    // "sqlite", "x"] every message names sqlite.
    auto unsupported = std::find_if_not(
        backends.begin(), backends.end(),
        [](const std::string& backend) { return backend_supports_struct_literal(backend); });
    if (unsupported == backends.end()) continue;
    // Every as_struct call inside the first define of the name is reported, each at its own span.
    for (const parser::CstNode& node : define->syntax().preorder()) {
      if (parser::kind_of(node) != parser::SyntaxKind::QUILM_AS_STRUCT_CALL) continue;
      // Masking keeps every byte in place: the span is one of the file's own text.
      out.push_back(error_at("quilm.as_struct() is not supported on backend `" + *unsupported +
                                 "` which does not have struct-literal capability",
                             parser::span_of(node),
                             DiagnosticCode::AsStructUnsupportedBackend));
    }
  }
  return out;
}

std::vector<Diagnostic> check_function_call_cycles(const Database& db, Workspace workspace,
                                                   SourceFile file) {
  std::vector<Diagnostic> out;
  const FileDefinitions definitions(db, file);
  // Only the file's own definitions are reported: one that defines nothing needs no call graph.
  if (!definitions.defines_any_name()) return out;
  const std::shared_ptr<const FunctionNameSet> on_cycle = function_call_cycle_fn_ids(db, workspace);
  // An empty cycle set means nothing to report, and the file's defines need not be walked.
  if (on_cycle->empty()) return out;
  for (const parser::QuilmDefine& define : definitions.defines()) {
    std::optional<std::string_view> name = define.name();
    // Each named define on a cycle is reported, so two defines of one name give two errors. Both
    // are placed at the first signature's name range.
    if (!name || !on_cycle->contains(*name)) continue;
    out.push_back(error_at("function `" + std::string(*name) +
                               "` participates in a cyclic call graph; transparent expansion is "
                               "suppressed for this function and every other function on the "
                               "cycle",
                           definitions.name_range_of(name), DiagnosticCode::FunctionCallCycle));
  }
  return out;
}

}  // namespace quilm::checks
