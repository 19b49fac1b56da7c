#include "functions/cte_context.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/positions.hpp"
#include "typing/scope_maps.hpp"
#include "typing/type_scopes.hpp"
#include "functions/splice_contexts.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;

namespace {

using K = parser::SyntaxKind;

bool holds_call(const parser::TableRef& table) {
  return table.has_function_call() || table.path_call().has_value();
}

std::optional<parser::SelectStmt> cte_select(const parser::Cte& cte) {
  auto subquery = cte.subquery();
  return subquery ? subquery->select_stmt() : std::nullopt;
}

// Whether the CTE's columns come from a quilm.functions call that nothing in it types.
bool is_opaque(const parser::Cte& cte) {
  if (std::optional<parser::SelectStmt> body = cte_select(cte);
      body && body->has_star_item() && body->from_clause()) {
    for (parser::TableRef table :
         parser::children_as<parser::TableRef>(body->from_clause()->syntax())) {
      if (table.path_call()) return true;
    }
  }
  bool has_select = false;
  bool has_call = false;
  for (const parser::CstNode& node : cte.syntax().preorder()) {
    if (node == cte.syntax()) continue;
    has_select = has_select || parser::kind_of(node) == K::SELECT_STMT;
    has_call = has_call || parser::kind_of(node) == K::QUILM_PATH_CALL;
  }
  return !has_select && has_call;
}

struct CompletedCte {
  std::string name;
  ColumnItems columns;
  const parser::Cte* cte;
  bool unknown_columns = false;  // a star the scope cannot expand
};

void register_completed(TypeContext& scope, const CompletedCte& completed) {
  scope.add_cte_columns(completed.name, completed.columns);
  scope.add_alias(completed.name, completed.name);
  if (completed.unknown_columns) scope.add_opaque_relation(completed.name);
}

// A CTE's columns in the scope of those completed before it: a star stands for the columns of the
// relation it reads, renamed by the CTE's own column list; none when that relation is not known.
std::optional<ColumnItems> cte_columns(const parser::Cte& cte, const TypeContext& scope) {
  std::optional<parser::SelectStmt> body = cte_select(cte);
  if (!body || !body->has_star_item()) return subquery_columns(cte.syntax(), scope);
  std::optional<ColumnItems> columns = expanded_select_columns(*body, scope);
  if (!columns) return std::nullopt;
  const std::vector<std::string_view> declared = cte.column_names();
  for (std::size_t i = 0; i < declared.size() && i < columns->size(); ++i)
    (*columns)[i].first = declared[i];
  return columns;
}

class CteCycleVisit {
 public:
  CteCycleVisit(const parser::WithClause& with, const TypeContext& enclosing)
      : typing_(enclosing) {
    for (parser::Cte cte : with.ctes()) {
      if (auto name = cte.name()) ctes_.insert_or_assign(*name, cte);
    }
  }

  bool empty() const { return ctes_.empty(); }

  // Every CTE, in declaration order, each after what it reads.
  void run() {
    for (std::size_t i = 0; i < ctes_.size(); ++i) visit(ctes_.at(i).first);
  }

  QueryBodyContext result(const TypeContext& enclosing) {
    QueryBodyContext out{enclosing, std::move(diagnostics_)};
    for (const CompletedCte& completed : completed_) {
      register_completed(out.context, completed);
      if (is_opaque(*completed.cte)) out.context.add_opaque_relation(completed.name);
    }
    return out;
  }

 private:
  enum class State { InProgress, Done };
  struct Frame {
    std::string name;
    std::vector<std::string> dependencies;
    std::size_t next = 0;
  };

  // Depth first with a stack of its own: a chain of CTEs may be as long as the WITH clause.
  void visit(const std::string& root) {
    if (!enter(root)) return;
    std::vector<Frame> stack;
    stack.push_back({root, dependencies(root)});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.dependencies.size()) {
        std::string dependency = frame.dependencies[frame.next++];
        if (enter(dependency)) {
          std::vector<std::string> next = dependencies(dependency);
          stack.push_back({std::move(dependency), std::move(next)});
        }
        continue;
      }
      complete(frame.name);
      stack.pop_back();
    }
  }

  // Marks the CTE in progress; false (with a cycle reported when it is in progress) when it was
  // visited before.
  bool enter(const std::string& name) {
    if (const State* state = states_.find(name)) {
      if (*state == State::InProgress) report_cycle(name);
      return false;
    }
    states_.insert_or_assign(name, State::InProgress);
    return true;
  }

  // The CTEs of this WITH clause that the CTE's query reads, nested subqueries included, in the
  // order of their first reference.
  std::vector<std::string> dependencies(const std::string& name) const {
    std::vector<std::string> found;
    std::optional<parser::SelectStmt> body = cte_select(*ctes_.find(name));
    if (!body) return found;
    for (const parser::CstNode& node : body->syntax().preorder()) {
      auto table = parser::TableRef::cast(node);
      if (!table || holds_call(*table)) continue;
      auto first = parser::first_ident_text(node);
      if (!first || !ctes_.contains(*first)) continue;
      if (std::find(found.begin(), found.end(), *first) == found.end()) found.emplace_back(*first);
    }
    return found;
  }

  void complete(const std::string& name) {
    const parser::Cte* cte = ctes_.find(name);
    std::optional<ColumnItems> columns = cte_columns(*cte, typing_);
    CompletedCte completed{name, columns.value_or(ColumnItems{}), cte, !columns};
    register_completed(typing_, completed);
    completed_.push_back(std::move(completed));
    states_.insert_or_assign(name, State::Done);
  }

  void report_cycle(const std::string& name) {
    DiagnosticRange range;
    if (auto span = parser::first_ident_range(ctes_.find(name)->syntax())) range = *span;
    diagnostics_.push_back(
        Diagnostic{"CTE `" + name + "` forms a cyclic reference (directly or transitively)",
                   std::nullopt, range, Severity::Error, DiagnosticCode::CteCycle});
  }

  OrderedMap<parser::Cte> ctes_;
  OrderedMap<State> states_;
  std::vector<CompletedCte> completed_;
  // The enclosing scope with every CTE completed so far: the scope the next one is typed in.
  TypeContext typing_;
  std::vector<Diagnostic> diagnostics_;
};

}  // namespace

QueryBodyContext query_body_context(const parser::SelectStmt& statement,
                                    const TypeContext& enclosing) {
  std::optional<parser::WithClause> with = statement.with_clause();
  if (!with) return {enclosing, {}};
  CteCycleVisit visit(*with, enclosing);
  if (visit.empty()) return {enclosing, {}};
  visit.run();
  return visit.result(enclosing);
}

}  // namespace quilm::functions
