#include "features/column_rename.hpp"

#include "base/text.hpp"
#include "db/model_schema.hpp"
#include "db/path_resolution.hpp"
#include "features/cursor.hpp"
#include "features/definition.hpp"
#include "features/model_resolution.hpp"
#include "features/occurrences.hpp"
#include "features/request_frame.hpp"
#include "parser/syntax_kind.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using parser::CstNode;
using parser::TextSpan;

// How many models a column may be passed on through, by name or by `*`, from the one that
// defines it to the one a rename starts in.
constexpr std::uint32_t kUpstreamModels = 64;
// How deep one file's CTEs and derived tables may pass a column on to each other.
constexpr std::uint32_t kQueryDepth = 64;

// The segments of the path a table reference reads; empty for any other table.
std::vector<std::string_view> path_segments(const std::optional<parser::TableRef>& table) {
  if (!table) return {};
  if (auto path = table->path_ref()) return path->segments();
  return {};
}

// The name of the function whose result a table is; none for another table.
std::optional<std::string> table_function_name(const parser::TableRef& table) {
  if (const std::optional<parser::QuilmPathCall> call = table.path_call()) {
    const std::vector<std::string_view> segments = call->segments();
    return segments.empty() ? std::string() : std::string(segments.back());
  }
  if (const std::optional<parser::FunctionCall> call = table.function_call())
    return std::string(call->name().value_or(""));
  return std::nullopt;
}

// One reference of the column in a tree: the span of its name and the table it reads.
struct ColumnUse {
  TextSpan span;
  std::optional<parser::TableRef> relation;
  // For a bare name in an ORDER BY clause: its statement, whose output aliases it may name.
  std::optional<parser::SelectStmt> ordered;
  // For a bare name over several tables: the FROM clause of its statement, whose tables that have
  // the column it may read.
  std::optional<parser::FromClause> tables;
};

// The FROM clause a bare name reads its tables from: of the innermost statement that has one.
std::optional<parser::FromClause> from_of_bare_name(const CstNode& node) {
  for (const CstNode& up : node.ancestors()) {
    const std::optional<parser::SelectStmt> statement = parser::SelectStmt::cast(up);
    if (!statement) continue;
    if (std::optional<parser::FromClause> from = statement->from_clause()) return from;
  }
  return std::nullopt;
}

std::optional<parser::SelectStmt> ordering_statement(const CstNode& node) {
  bool in_order_by = false;
  for (const CstNode& up : node.ancestors()) {
    if (parser::OrderByClause::cast(up)) in_order_by = true;
    if (auto statement = parser::SelectStmt::cast(up))
      return in_order_by ? std::optional(*statement) : std::nullopt;
  }
  return std::nullopt;
}

// The item of the statement's select list whose alias is `column`, in any case: ORDER BY reads an
// output alias as the checks do, whatever case it is spelled in.
std::optional<parser::SelectItem> aliased_item(const parser::SelectStmt& statement,
                                               const std::string& column) {
  const std::optional<parser::SelectList> list = statement.select_list();
  if (!list) return std::nullopt;
  const std::string lower = ascii_lower(column);
  for (const parser::SelectItem& item : list->items()) {
    const std::optional<std::string_view> alias = item.alias();
    if (alias && ascii_lower(*alias) == lower && item.alias_range()) return item;
  }
  return std::nullopt;
}

// The bare names of the statement's own ORDER BY clause that read the alias `column`, in any case.
std::vector<TextSpan> ordering_names(const parser::SelectStmt& statement,
                                     const std::string& column) {
  std::vector<TextSpan> spans;
  const std::optional<parser::OrderByClause> order = statement.order_by_clause();
  if (!order) return spans;
  const std::string lower = ascii_lower(column);
  for (const CstNode& node : order->syntax().preorder()) {
    if (parser::kind_of(node) != parser::SyntaxKind::EXPRESSION) continue;
    const std::vector<parser::CstToken> tokens = collect_matching_tokens(node);
    if (tokens.size() != 1 || parser::kind_of(tokens[0]) != parser::SyntaxKind::IDENT ||
        ascii_lower(tokens[0].text()) != lower) {
      continue;
    }
    // A subquery inside ORDER BY reads its own names.
    if (ordering_statement(node) == statement) spans.push_back(parser::span_of(tokens[0]));
  }
  return spans;
}

// The innermost statement a name belongs to.
std::optional<parser::SelectStmt> statement_of(const CstNode& node) {
  for (const CstNode& up : node.ancestors()) {
    if (auto statement = parser::SelectStmt::cast(up)) return statement;
  }
  return std::nullopt;
}

// The bare names of the statement itself (its select items, WHERE, GROUP BY, HAVING, QUALIFY;
// not its subqueries, nor ORDER BY, which ordering_names reads) spelled `column` in any case:
// those the checks may read as the output alias of that name.
std::vector<TextSpan> alias_names(const parser::SelectStmt& statement, const std::string& column) {
  std::vector<TextSpan> spans;
  const std::string lower = ascii_lower(column);
  for (const CstNode& node : statement.syntax().preorder()) {
    if (parser::kind_of(node) != parser::SyntaxKind::EXPRESSION) continue;
    const std::vector<parser::CstToken> tokens = collect_matching_tokens(node);
    if (tokens.size() != 1 || parser::kind_of(tokens[0]) != parser::SyntaxKind::IDENT ||
        ascii_lower(tokens[0].text()) != lower) {
      continue;
    }
    const TextSpan span = parser::span_of(tokens[0]);
    if (parser::alias_range(node) == span || ordering_statement(node) == statement ||
        statement_of(node) != statement || (!spans.empty() && spans.back() == span)) {
      continue;
    }
    spans.push_back(span);
  }
  return spans;
}

std::vector<ColumnUse> column_uses(const parser::File& root, const std::string& column) {
  std::vector<ColumnUse> uses;
  // The name is a token directly under the node that reads it.
  for (const CstNode& node : nodes_naming(root.syntax(), column)) {
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr) continue;
    const std::optional<parser::ColumnRef> ref = expr->column_ref();
    if (!ref || ref->name != column) continue;
    const std::vector<parser::CstToken> tokens = collect_matching_tokens(node);
    std::optional<parser::CstToken> name;
    if (tokens.size() == 1 && tokens[0].kind() == parser::to_raw(parser::SyntaxKind::IDENT)) {
      name = tokens[0];
    } else if (tokens.size() >= 3 && tokens[1].kind() == parser::to_raw(parser::SyntaxKind::DOT)) {
      name = tokens[2];
    }
    if (!name) continue;
    const TextSpan span = parser::span_of(*name);
    // An alias names a column, it reads none.
    if (parser::alias_range(node) == span) continue;
    // Nested expression nodes of one reference give it once.
    if (!uses.empty() && uses.back().span == span) continue;
    std::optional<parser::TableRef> relation = relation_read_by(node, *ref);
    std::optional<parser::FromClause> tables =
        relation || ref->qualifier ? std::nullopt : from_of_bare_name(node);
    uses.push_back({span, std::move(relation),
                    ref->qualifier ? std::nullopt : ordering_statement(node), std::move(tables)});
  }
  return uses;
}

// The reference at the cursor: the innermost use holding the offset.
std::optional<ColumnUse> use_at(const std::vector<ColumnUse>& uses, std::size_t offset,
                                const parser::File& root, const parser::ColumnRef& column) {
  std::optional<ColumnUse> found;
  std::uint32_t best = 0;
  for (const CstNode& node : cursor_at(root, offset).nodes) {
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr || expr->column_ref() != column) continue;
    const TextSpan span = expr->range();
    if (span.start > offset || offset > span.end || (found && span.len() > best)) continue;
    for (const ColumnUse& use : uses) {
      if (use.span.start >= span.start && use.span.end <= span.end) {
        found = use;
        best = span.len();
      }
    }
  }
  return found;
}

// The tables the `*` items of a query read: every table of its FROM clause for `*`, the one it
// names for `t.*`, in order.
std::vector<parser::TableRef> star_tables(const parser::SelectStmt& query,
                                          const parser::SelectList& list) {
  std::vector<parser::TableRef> tables;
  const std::optional<parser::FromClause> from = query.from_clause();
  if (!from) return tables;
  for (const parser::SelectItem& item : list.items()) {
    if (!item.is_star()) continue;
    const std::optional<std::string_view> qualifier = item.star_qualifier();
    for (const parser::TableRef& table : from->table_refs()) {
      if (!qualifier || relation_name(table) == qualifier) tables.push_back(table);
    }
  }
  return tables;
}

// A key for a relation whose column a rename changes: a model (the whole file), or a CTE, a derived
// table or another table reference of one file, by the start of its node.
struct RelationKey {
  db::SourceFile file;
  std::uint32_t start = UINT32_MAX;  // UINT32_MAX: the model itself
  friend auto operator<=>(const RelationKey&, const RelationKey&) = default;
};

// One file as the rename reads it: its tree, text and the references of the column.
struct Tree {
  db::SourceFile file;
  fs::path path;
  std::shared_ptr<const std::string> text;
  parser::File root;
  std::vector<ColumnUse> uses;
};

// The statement a select list belongs to and what reads its columns: the model (the file's main
// statement), a CTE, or the derived table whose subquery it is; none for any other statement.
struct QueryOwner {
  std::optional<RelationKey> key;
  std::optional<parser::Cte> cte = std::nullopt;
};

// What a statement's bare name spelled like one of its output aliases reads: the alias (no table
// of the statement has the column), a table's column, or either (a table whose columns are not
// known here: a source, a seed, a table of the database, a path naming no model).
enum class AliasReading { Alias, Column, Unknown };

// A rename of one column: first the items that define it (renamed, or given an alias where the
// table they read keeps its names), then every reference that reads one of them, in the files that
// hold them and in the models reading those, through CTEs, derived tables and models passing the
// column on by name or by `*`.
class ColumnRenamer {
 public:
  ColumnRenamer(const db::Database& snapshot, std::string column, std::string new_name)
      : snapshot_(snapshot),
        resolver_(snapshot),
        column_(std::move(column)),
        new_name_(std::move(new_name)) {}

  const Tree* tree(db::SourceFile file) {
    if (auto known = trees_.find(file); known != trees_.end()) return &known->second;
    const std::optional<parser::File> root = file_root(snapshot_, file);
    if (!root) return nullptr;
    Tree tree{file, *snapshot_.path(file), snapshot_.text(file), *root,
              column_uses(*root, column_)};
    return &trees_.emplace(file, std::move(tree)).first->second;
  }

  // Edits are kept by file in the order the files are first met.
  void add(const Tree& tree, TextSpan span, std::string text) {
    auto group = std::find_if(edits_.begin(), edits_.end(),
                              [&](const auto& entry) { return entry.first == tree.file; });
    if (group == edits_.end()) {
      edits_.emplace_back(tree.file, std::vector<std::pair<TextSpan, std::string>>{});
      group = std::prev(edits_.end());
    }
    for (const auto& [known, _] : group->second) {
      if (known == span) return;
    }
    group->second.emplace_back(span, std::move(text));
  }
  void rename_span(const Tree& tree, TextSpan span) { add(tree, span, new_name_); }
  void mark(RelationKey key) { renamed_.insert(key); }
  // Whether an item defining the column was found (and renamed or given an alias).
  bool defined() const { return !renamed_.empty(); }

  // The definition behind a table a reference reads: a model, a CTE or a derived table. False for
  // any other table (a source, a table of the database, a table function): its names are its own.
  bool define_in_relation(const Tree& tree, const parser::TableRef& table, std::uint32_t budget) {
    if (const std::optional<db::SourceFile> model = resolver_.model(tree.file, table))
      return define_in_model(*model, budget), true;
    if (const std::optional<parser::Cte> cte = cte_read_by(table)) {
      define_in_cte(tree, *cte, budget);
      return true;
    }
    const std::optional<parser::Subquery> subquery = table.subquery();
    const std::optional<parser::SelectStmt> select =
        subquery ? subquery->select_stmt() : std::nullopt;
    if (!select) return false;
    define_in_query(tree, *select, RelationKey{tree.file, table.range().start}, budget);
    return true;
  }

  void define_in_model(db::SourceFile model, std::uint32_t budget) {
    // A model met again reads itself, directly or round a cycle: the cycle defines the column.
    if (!models_seen_.insert(model).second) return mark(RelationKey{model});
    if (budget == 0) {
      refuse("Cannot rename column '" + column_ + "': it is passed on through more than " +
             std::to_string(kUpstreamModels) + " models");
      return;
    }
    const Tree* model_tree = tree(model);
    const std::optional<parser::SelectStmt> main =
        model_tree ? model_tree->root.select_stmt() : std::nullopt;
    if (main) define_in_query(*model_tree, *main, RelationKey{model}, budget - 1);
  }

  void define_in_cte(const Tree& tree, const parser::Cte& cte, std::uint32_t budget) {
    const RelationKey key{tree.file, cte.range().start};
    if (!ctes_seen_.insert(key).second) return;
    const std::vector<std::string_view> declared = cte.column_names();
    if (!declared.empty()) {
      // The declared list names the columns, whatever the items are called.
      if (const std::optional<TextSpan> name = declared_name(cte)) {
        rename_span(tree, *name);
        mark(key);
      }
      return;
    }
    const std::optional<parser::Subquery> subquery = cte.subquery();
    const std::optional<parser::SelectStmt> select =
        subquery ? subquery->select_stmt() : std::nullopt;
    if (select) define_in_query(tree, *select, key, budget);
  }

  // The item of the query that names the column: its alias renamed, or a reference followed to the
  // definition it reads, or given an alias where that is a table of its own names; without one,
  // the `*` it comes through.
  void define_in_query(const Tree& tree, const parser::SelectStmt& query, RelationKey owner,
                       std::uint32_t budget) {
    const std::optional<parser::SelectList> list = query.select_list();
    if (!list) return;
    if (const std::optional<TextSpan> name = find_output_column_def(*list, column_)) {
      const auto use = std::find_if(tree.uses.begin(), tree.uses.end(),
                                    [&](const ColumnUse& u) { return u.span == *name; });
      if (use == tree.uses.end()) {
        rename_span(tree, *name);
        mark(owner);
      } else if (!use->relation || !define_in_relation(tree, *use->relation, budget)) {
        add(tree, *name, column_ + " AS " + new_name_);
        mark(owner);
      }
      return;
    }
    for (const parser::TableRef& table : star_tables(query, *list)) {
      if (!relation_has_column(tree, table, kQueryDepth)) continue;
      if (define_in_relation(tree, table, budget)) return;
      // A table of its own names: no item here can give its column another name.
      const std::string where = owner.start == UINT32_MAX
                                    ? "model '" + tree.path.stem().string() + "'"
                                    : "the query at line " + line_of(tree, owner.start);
      const std::vector<std::string_view> path = path_segments(table);
      if (path.size() == 3 && path[0] == "sources") {
        refuse("Cannot rename column '" + column_ + "': " + where +
               " takes it from the source table " + std::string(path[1]) + "." +
               std::string(path[2]) +
               " through '*', and a source table's columns keep their names");
      } else {
        refuse("Cannot rename column '" + column_ + "': " + where + " takes it from the table " +
               std::string(relation_name(table).value_or(table.text())) +
               " through '*', and that table's columns keep their names");
      }
      return;
    }
  }

  AliasReading alias_reading(const Tree& tree, const parser::SelectStmt& statement) {
    const std::optional<parser::FromClause> from = statement.from_clause();
    if (!from) return AliasReading::Alias;
    AliasReading reading = AliasReading::Alias;
    for (const parser::TableRef& table : from->table_refs()) {
      if (!relation_has_column(tree, table, kQueryDepth)) continue;
      if (!resolver_.model(tree.file, table) && !cte_read_by(table) && !table.subquery())
        return AliasReading::Unknown;
      reading = AliasReading::Column;
    }
    return reading;
  }

  // Whether a model, CTE or derived table has the column, by an item or through `*`.
  // Each relation is asked once (a relation met again while it is asked has nothing to add).
  bool relation_has_column(const Tree& tree, const parser::TableRef& table, std::uint32_t depth) {
    if (depth == 0) return false;
    const std::optional<db::SourceFile> model = resolver_.model(tree.file, table);
    const std::optional<parser::Cte> cte = model ? std::nullopt : cte_read_by(table);
    const RelationKey key = model ? RelationKey{*model}
                            : cte ? RelationKey{tree.file, cte->range().start}
                                  : RelationKey{tree.file, table.range().start};
    if (auto known = has_column_.find(key); known != has_column_.end()) return known->second;
    has_column_[key] = false;
    const bool has = relation_has_column_uncached(tree, table, model, depth);
    has_column_[key] = has;
    return has;
  }
  // A table of its own names (a source, a table of the database) may have any column.
  bool relation_has_column_uncached(const Tree& tree, const parser::TableRef& table,
                                    std::optional<db::SourceFile> model, std::uint32_t depth) {
    if (model) {
      const Tree* model_tree = tree.file == *model ? &tree : this->tree(*model);
      const std::optional<parser::SelectStmt> main =
          model_tree ? model_tree->root.select_stmt() : std::nullopt;
      return main && query_has_column(*model_tree, *main, depth - 1);
    }
    std::optional<parser::SelectStmt> select;
    if (const std::optional<parser::Cte> cte = cte_read_by(table)) {
      const std::vector<std::string_view> declared = cte.value().column_names();
      if (!declared.empty())
        return std::find(declared.begin(), declared.end(), column_) != declared.end();
      if (auto subquery = cte->subquery()) select = subquery->select_stmt();
    } else if (auto subquery = table.subquery()) {
      select = subquery->select_stmt();
    } else {
      return true;
    }
    return select && query_has_column(tree, *select, depth - 1);
  }

  bool query_has_column(const Tree& tree, const parser::SelectStmt& query, std::uint32_t depth) {
    const std::optional<parser::SelectList> list = query.select_list();
    if (!list) return false;
    if (find_output_column_def(*list, column_)) return true;
    for (const parser::TableRef& table : star_tables(query, *list)) {
      if (relation_has_column(tree, table, depth)) return true;
    }
    return false;
  }

  // The readers: every reference of a file that reads a renamed definition, the file itself
  // counted as renamed when its own output column then is, and the models reading it next.
  void rename_readers(db::SourceFile first) {
    std::deque<db::SourceFile> work;
    std::set<db::SourceFile> queued;
    const auto queue = [&](db::SourceFile file) {
      if (queued.insert(file).second) work.push_back(file);
    };
    queue(first);
    for (const auto& [file, _] : edits_) queue(file);
    for (const RelationKey& key : renamed_) {
      if (key.start == UINT32_MAX) {
        for (db::SourceFile reader : readers_of(key.file)) queue(reader);
      }
    }
    while (!work.empty()) {
      const db::SourceFile file = work.front();
      work.pop_front();
      queued.erase(file);
      const Tree* reader = tree(file);
      if (!reader) continue;
      visited_.insert(file);
      reads_.clear();
      for (const ColumnUse& use : reader->uses) {
        if (use_reads_renamed(*reader, use, kQueryDepth)) rename_span(*reader, use.span);
      }
      rename_using_lists(*reader);
      const std::optional<parser::SelectStmt> main = reader->root.select_stmt();
      if (renamed_.contains(RelationKey{file}) || !main ||
          !query_passes(*reader, *main, kQueryDepth)) {
        continue;
      }
      mark(RelationKey{file});
      for (db::SourceFile next : readers_of(file)) queue(next);
    }
  }

  // The bare names that the rename would make read something else: spelled like the new name
  // (already, or once renamed) where another table of their statement has or would have a column
  // of that name, or where they read an output alias that a table's new column would take over.
  void refuse_captures() {
    ColumnRenamer taken(snapshot_, new_name_, new_name_);
    for (const db::SourceFile file : visited_) {
      if (refusal_) return;
      const Tree* reader = tree(file);
      const Tree* named = taken.tree(file);
      if (!reader || !named) continue;
      reads_.clear();
      std::vector<std::pair<CstNode, bool>> names;  // a bare name, and whether the rename makes it
      for (const CstNode& node : nodes_naming(reader->root.syntax(), new_name_)) {
        const std::optional<parser::Expression> expr = parser::Expression::cast(node);
        const std::optional<parser::ColumnRef> ref = expr ? expr->column_ref() : std::nullopt;
        if (ref && !ref->qualifier && ref->name == new_name_ &&
            collect_matching_tokens(node).size() == 1 &&
            parser::alias_range(node) != parser::span_of(collect_matching_tokens(node)[0]))
          names.emplace_back(node, false);
      }
      for (const ColumnUse& use : reader->uses) {
        if (!renamed_here(file, use.span)) continue;
        const auto expr =
            innermost_at<parser::Expression>(cursor_at(reader->root, use.span.start), true);
        if (expr && collect_matching_tokens(expr->syntax()).size() == 1)
          names.emplace_back(expr->syntax(), true);
      }
      for (const auto& [node, renamed] : names) {
        const std::optional<parser::FromClause> from = from_of_bare_name(node);
        if (!from) continue;
        const std::optional<parser::SelectStmt> statement = statement_of(node);
        const bool alias = !renamed && statement && aliased_item(*statement, new_name_);
        // ORDER BY reads the alias before any table.
        if (alias && ordering_statement(node)) continue;
        std::size_t before = 0, after = 0;
        for (const parser::TableRef& table : from->table_refs()) {
          const bool has = taken.relation_has_column(*named, table, kQueryDepth);
          before += has ? 1 : 0;
          after += has || reads_renamed(*reader, table, kQueryDepth) ? 1 : 0;
        }
        const std::string where = "'" + new_name_ + "' at line " +
                                  line_of(*reader, node.text_range().start) + " of " +
                                  reader->path.filename().string();
        if (alias && before == 0 && after > 0) {
          return refuse("Cannot rename column '" + column_ + "' to '" + new_name_ + "': " + where +
                        " reads the output alias '" + new_name_ +
                        "', which a table's column of that name would take over");
        }
        if (after >= 2 && (renamed || after > before)) {
          return refuse("Cannot rename column '" + column_ + "' to '" + new_name_ + "': " + where +
                        " is read without a qualifier, and more than one table would have a "
                        "column of that name; qualify it first");
        }
      }
    }
  }

  void refuse(std::string message) {
    if (!refusal_) refusal_ = RenameRefusal{std::move(message)};
  }
  const std::optional<RenameRefusal>& refusal() const { return refusal_; }
  const std::vector<std::pair<db::SourceFile, std::vector<std::pair<TextSpan, std::string>>>>&
  edits() const {
    return edits_;
  }

 private:
  std::optional<TextSpan> declared_name(const parser::Cte& cte) const {
    for (const syntax::Element& element : cte.syntax().children_with_tokens()) {
      if (!element.is_token()) continue;
      const parser::SyntaxKind kind = parser::kind_of(element);
      if (kind == parser::SyntaxKind::AS_KW) break;
      if (kind == parser::SyntaxKind::IDENT && element.text() == column_ &&
          cte.name_range() != TextSpan(element.text_range().start, element.text_range().end)) {
        return TextSpan(element.text_range().start, element.text_range().end);
      }
    }
    return std::nullopt;
  }

  // Whether a reference reads a renamed definition. A bare name over several tables reads the
  // column of each that has it: renamed where all of them are renamed, refused where only some
  // are (the name would then read another table, or none).
  bool use_reads_renamed(const Tree& tree, const ColumnUse& use, std::uint32_t depth) {
    if (use.relation) return reads_renamed(tree, *use.relation, depth);
    if (!use.tables) return false;
    const std::vector<parser::TableRef> tables = use.tables->table_refs();
    std::size_t having = 0, renamed = 0;
    for (const parser::TableRef& table : tables) {
      if (!relation_has_column(tree, table, kQueryDepth)) continue;
      ++having;
      if (reads_renamed(tree, table, depth)) ++renamed;
    }
    if (renamed == 0) return false;
    if (renamed < having) {
      refuse("Cannot rename column '" + column_ + "': it is read without a qualifier at line " +
             line_of(tree, use.span.start) + " of " + tree.path.filename().string() +
             ", where another table has a column of that name; qualify it first");
      return false;
    }
    return true;
  }

  // The names of USING lists: renamed where the tables on both sides have the column renamed,
  // refused where only one side has (the join would name a column the other side lacks).
  void rename_using_lists(const Tree& tree) {
    for (const CstNode& node : nodes_naming(tree.root.syntax(), column_)) {
      std::optional<parser::JoinCondition> condition = parser::JoinCondition::cast(node);
      for (const CstNode& up : node.ancestors()) {
        if (condition) break;
        condition = parser::JoinCondition::cast(up);
      }
      if (!condition ||
          !parser::has_token_of_kind(condition->syntax(), parser::SyntaxKind::USING_KW))
        continue;
      const std::optional<CstNode> join = condition->syntax().parent();
      const std::optional<CstNode> from = join ? join->parent() : std::nullopt;
      const std::optional<parser::JoinClause> clause =
          join ? parser::JoinClause::cast(*join) : std::nullopt;
      const std::optional<parser::FromClause> tables =
          from ? parser::FromClause::cast(*from) : std::nullopt;
      const std::optional<parser::TableRef> right = clause ? clause->table_ref() : std::nullopt;
      if (!tables || !right) continue;
      bool left_renamed = false;
      for (const parser::TableRef& table : tables->table_refs()) {
        if (table.range().start >= right->range().start) break;
        if (relation_has_column(tree, table, kQueryDepth) &&
            reads_renamed(tree, table, kQueryDepth))
          left_renamed = true;
      }
      const bool right_renamed = reads_renamed(tree, *right, kQueryDepth);
      if (!left_renamed && !right_renamed) continue;
      for (const parser::CstToken& token : collect_matching_tokens(node)) {
        if (parser::kind_of(token) != parser::SyntaxKind::IDENT || token.text() != column_)
          continue;
        if (left_renamed != right_renamed) {
          return refuse("Cannot rename column '" + column_ + "': USING (" + column_ + ") at line " +
                        line_of(tree, token.text_range().start) + " of " +
                        tree.path.filename().string() +
                        " joins it with a table whose column keeps its name");
        }
        rename_span(tree, parser::span_of(token));
      }
    }
  }

  // Asked per table of the file being read, once each while that file is read.
  bool reads_renamed(const Tree& tree, const parser::TableRef& table, std::uint32_t depth) {
    if (depth == 0) return false;
    const std::uint32_t start = table.range().start;
    if (auto known = reads_.find(start); known != reads_.end()) return known->second;
    reads_[start] = false;
    const bool reads = reads_renamed_uncached(tree, table, depth);
    reads_[start] = reads;
    return reads;
  }
  bool reads_renamed_uncached(const Tree& tree, const parser::TableRef& table,
                              std::uint32_t depth) {
    if (renamed_.contains(RelationKey{tree.file, table.range().start})) return true;
    if (const std::optional<db::SourceFile> model = resolver_.model(tree.file, table))
      return renamed_.contains(RelationKey{*model});
    if (const std::optional<parser::Cte> cte = cte_read_by(table)) {
      if (renamed_.contains(RelationKey{tree.file, cte->range().start})) return true;
      if (!cte->column_names().empty()) return false;
      const std::optional<parser::Subquery> subquery = cte->subquery();
      const std::optional<parser::SelectStmt> select =
          subquery ? subquery->select_stmt() : std::nullopt;
      return select && query_passes(tree, *select, depth - 1);
    }
    const std::optional<parser::Subquery> subquery = table.subquery();
    const std::optional<parser::SelectStmt> select =
        subquery ? subquery->select_stmt() : std::nullopt;
    return select && query_passes(tree, *select, depth - 1);
  }

  // Whether a query's output column is one renamed upstream: its item reads it by name, or its `*`
  // reads a relation that has it renamed.
  bool query_passes(const Tree& tree, const parser::SelectStmt& query, std::uint32_t depth) {
    if (depth == 0) return false;
    const std::optional<parser::SelectList> list = query.select_list();
    if (!list) return false;
    if (const std::optional<TextSpan> name = find_output_column_def(*list, column_)) {
      const auto use = std::find_if(tree.uses.begin(), tree.uses.end(),
                                    [&](const ColumnUse& u) { return u.span == *name; });
      return use != tree.uses.end() && use_reads_renamed(tree, *use, depth - 1);
    }
    for (const parser::TableRef& table : star_tables(query, *list)) {
      if (reads_renamed(tree, table, depth - 1)) return true;
    }
    return false;
  }

  // The files whose paths name the model, found once for the whole workspace.
  const std::vector<db::SourceFile>& readers_of(db::SourceFile model) {
    if (!readers_) {
      readers_.emplace();
      if (auto files = workspace_files(snapshot_)) {
        std::size_t polls = 0;
        for (const db::SourceFile file : *files) {
          // A write waiting meanwhile gets in every 1,024 files.
          if (++polls % 1024 == 0) inc::cancellation_point(snapshot_);
          // A file of no project is nobody's reader: a rename leaves it as it is.
          if (db::reader_home(snapshot_, file).empty()) continue;
          std::set<db::SourceFile> read;
          for (const db::PathRefLocation& ref : *db::model_path_refs(snapshot_, file)) {
            const std::optional<db::SourceFile> named = resolver_.model(file, ref.segments);
            if (!named || *named == file) continue;
            // A function's argument: its body reads the model, whoever calls it.
            if (ref.in_call) {
              callers_[*named].push_back(file);
            } else if (read.insert(*named).second) {
              (*readers_)[*named].push_back(file);
            }
          }
        }
      }
    }
    static const std::vector<db::SourceFile> kNone;
    const auto found = readers_->find(model);
    return found == readers_->end() ? kNone : found->second;
  }

 public:
  // A relation whose column is renamed and that a table function reads as its argument: the
  // function's body, shared by every caller, would keep the old name.
  void refuse_function_arguments() {
    for (const RelationKey& key : renamed_) {
      if (key.start == UINT32_MAX) {
        readers_of(key.file);
        const auto callers = callers_.find(key.file);
        if (callers == callers_.end() || callers->second.empty()) continue;
        const Tree* model = tree(key.file);
        const Tree* caller = tree(callers->second.front());
        if (!model || !caller) continue;
        return refuse("Cannot rename column '" + column_ + "': model '" +
                      model->path.stem().string() + "' is passed to a table function in model '" +
                      caller->path.stem().string() + "', whose body every caller shares");
      }
      const Tree* holder = tree(key.file);
      if (!holder) continue;
      for (const parser::Cte& cte : all_at<parser::Cte>(cursor_at(holder->root, key.start + 1))) {
        if (cte.range().start != key.start || !cte.name()) continue;
        for (const CstNode& node : nodes_naming(holder->root.syntax(), *cte.name())) {
          if (cte_read_by_argument(node) != cte) continue;
          return refuse("Cannot rename column '" + column_ + "': the CTE '" +
                        std::string(*cte.name()) + "' is passed to a table function at line " +
                        line_of(*holder, node.text_range().start) +
                        ", whose body every caller shares");
        }
      }
    }
  }

 private:
  bool renamed_here(db::SourceFile file, TextSpan span) const {
    for (const auto& [edited, spans] : edits_) {
      if (edited != file) continue;
      for (const auto& [known, text] : spans) {
        if (known == span && text == new_name_) return true;
      }
    }
    return false;
  }

  static std::string line_of(const Tree& tree, std::uint32_t offset) {
    return std::to_string(offset_to_line_col(*tree.text, offset).line + 1);
  }

  const db::Database& snapshot_;
  ModelResolver resolver_;
  std::string column_;
  std::string new_name_;
  std::map<db::SourceFile, Tree> trees_;
  std::vector<std::pair<db::SourceFile, std::vector<std::pair<TextSpan, std::string>>>> edits_;
  std::set<RelationKey> renamed_;
  std::set<db::SourceFile> models_seen_;
  std::set<RelationKey> ctes_seen_;
  std::optional<std::map<db::SourceFile, std::vector<db::SourceFile>>> readers_;
  std::map<db::SourceFile, std::vector<db::SourceFile>> callers_;  // filled with readers_
  std::optional<RenameRefusal> refusal_;
  std::set<db::SourceFile> visited_;  // the files rename_readers read
  std::map<RelationKey, bool> has_column_;
  std::map<std::uint32_t, bool> reads_;  // of the file rename_readers reads
};

// The select item whose alias names the column, when the cursor is on that alias (either end
// included, with or without AS before it).
std::optional<parser::SelectItem> alias_at(const parser::File& root, std::size_t offset,
                                           const std::string& column) {
  for (const parser::SelectItem& item : all_at<parser::SelectItem>(cursor_at(root, offset))) {
    const std::optional<TextSpan> alias = item.alias_range();
    if (item.alias() == column && alias && alias->start <= offset && offset <= alias->end)
      return item;
  }
  return std::nullopt;
}

// What reads the columns of the statement a select list belongs to.
QueryOwner owner_of(const Tree& tree, const parser::SelectStmt& query) {
  const std::optional<CstNode> up = query.syntax().parent();
  if (!up) return {};
  if (parser::File::cast(*up)) return {RelationKey{tree.file}, std::nullopt};
  if (!parser::Subquery::cast(*up)) return {};
  const std::optional<CstNode> holder = up->parent();
  if (!holder) return {};
  if (auto cte = parser::Cte::cast(*holder)) {
    // A declared column list names the CTE's columns, not its items.
    if (!cte->column_names().empty()) return {};
    return {RelationKey{tree.file, cte->range().start}, cte};
  }
  if (parser::TableRef::cast(*holder)) return {RelationKey{tree.file, holder->text_range().start}};
  return {};
}

// Where a reference of a source's column is a whole select item of a query whose columns are
// read (the model's, a CTE's, a derived table's) and names the item's column: what reads it.
// None anywhere else (an argument, a condition, an aliased item): no alias can name it there.
std::optional<QueryOwner> aliased_source_item(const Tree& tree, TextSpan use,
                                              const std::string& column) {
  const std::optional<parser::SelectItem> item =
      innermost_at<parser::SelectItem>(cursor_at(tree.root, use.start));
  const std::optional<CstNode> list = item ? item->syntax().parent() : std::nullopt;
  const std::optional<parser::SelectList> select_list =
      list ? parser::SelectList::cast(*list) : std::nullopt;
  const std::optional<CstNode> statement = list ? list->parent() : std::nullopt;
  const std::optional<parser::SelectStmt> query =
      statement ? parser::SelectStmt::cast(*statement) : std::nullopt;
  if (!select_list || !query || find_output_column_def(*select_list, column) != use)
    return std::nullopt;
  QueryOwner owner = owner_of(tree, *query);
  if (!owner.key) return std::nullopt;
  return owner;
}

// The token that names a select item's output column: its alias, else the name of the column it
// reads; none for any other item.
std::optional<TextSpan> item_name_span(const parser::SelectItem& item) {
  if (const std::optional<TextSpan> alias = item.alias_range()) return alias;
  const std::optional<parser::Expression> expr = item.first_expr();
  const std::optional<parser::ColumnRef> ref = expr ? expr->column_ref() : std::nullopt;
  if (!ref) return std::nullopt;
  const std::vector<parser::CstToken> tokens = collect_matching_tokens(expr->syntax());
  if (ref->qualifier && tokens.size() > 2) return parser::span_of(tokens[2]);
  if (!tokens.empty()) return parser::span_of(tokens[0]);
  return std::nullopt;
}

// A select list the edits give two output columns of the new name: the refusal that names it.
std::optional<RenameRefusal> output_clash(
    const Tree& tree, const std::vector<std::pair<TextSpan, std::string>>& spans,
    const std::string& column, const std::string& new_name) {
  for (const CstNode& node : tree.root.syntax().preorder()) {
    const std::optional<parser::SelectList> list = parser::SelectList::cast(node);
    if (!list) continue;
    int before = 0, after = 0;
    bool edited = false;
    for (const parser::SelectItem& item : list->items()) {
      if (item.output_name() == new_name) ++before;
      const std::optional<TextSpan> name = item_name_span(item);
      const bool renamed = name && std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
                             return span.first == *name;
                           });
      edited = edited || renamed;
      if (renamed || item.output_name() == new_name) ++after;
    }
    if (!edited || after <= std::max(before, 1)) continue;
    const std::optional<CstNode> statement = node.parent();
    const std::optional<CstNode> holder = statement ? statement->parent() : std::nullopt;
    const std::string where =
        holder && parser::File::cast(*holder)
            ? "model '" + tree.path.stem().string() + "'"
            : "the query at line " +
                  std::to_string(offset_to_line_col(*tree.text, node.text_range().start).line + 1);
    return RenameRefusal{"Cannot rename column '" + column + "' to '" + new_name + "': " + where +
                         " already has a column '" + new_name + "'"};
  }
  return std::nullopt;
}

// The statement whose output alias the use at the cursor reads: an ORDER BY name that is an output
// alias of its statement reads that alias; so does a bare name elsewhere in the statement that no
// table of it has.
std::optional<parser::SelectStmt> statement_whose_alias_is_read(ColumnRenamer& renamer,
                                                                const Tree& current,
                                                                const std::optional<ColumnUse>& at,
                                                                const parser::ColumnRef& ref) {
  if (!at) return std::nullopt;
  if (at->ordered || ref.qualifier) return at->ordered;
  const auto statement = innermost_at<parser::SelectStmt>(cursor_at(current.root, at->span.start));
  if (statement && aliased_item(*statement, ref.name) &&
      renamer.alias_reading(current, *statement) == AliasReading::Alias)
    return statement;
  return std::nullopt;
}

// At the alias that names the column: the alias and the ORDER BY names reading it, then whatever
// reads the statement's columns.
std::optional<RenameRefusal> rename_from_alias(ColumnRenamer& renamer, const Tree& current,
                                               const parser::SelectItem& item,
                                               const std::string& column) {
  renamer.rename_span(current, *item.alias_range());
  const std::optional<CstNode> list = item.syntax().parent();
  const std::optional<CstNode> statement = list ? list->parent() : std::nullopt;
  const std::optional<parser::SelectStmt> query =
      statement ? parser::SelectStmt::cast(*statement) : std::nullopt;
  if (!query) return std::nullopt;
  for (const ColumnUse& use : current.uses) {
    if (use.ordered == query) renamer.rename_span(current, use.span);
  }
  for (const TextSpan& span : ordering_names(*query, column)) renamer.rename_span(current, span);
  // GROUP BY, HAVING, QUALIFY and the later items read the alias too, where no table of the
  // statement has a column of that name.
  if (const std::vector<TextSpan> names = alias_names(*query, column); !names.empty()) {
    switch (renamer.alias_reading(current, *query)) {
      case AliasReading::Alias:
        for (const TextSpan& span : names) renamer.rename_span(current, span);
        break;
      case AliasReading::Column:
        break;
      case AliasReading::Unknown:
        return RenameRefusal{
            "Cannot rename column '" + column + "': '" + column + "' at line " +
            std::to_string(offset_to_line_col(*current.text, names.front().start).line + 1) +
            " of " + current.path.filename().string() +
            " may read the alias or a column of a table whose columns are not known; "
            "qualify it first"};
    }
  }
  if (const QueryOwner owner = owner_of(current, *query); owner.key) renamer.mark(*owner.key);
  return std::nullopt;
}

// A source's column is the real table's and keeps its name: the item that reads it gets an alias,
// and what reads the item's query follows.
std::optional<RenameRefusal> rename_source_column(ColumnRenamer& renamer, const Tree& current,
                                                  const ColumnUse& at,
                                                  const ColumnRenameRequest& request,
                                                  const std::vector<std::string_view>& path) {
  const std::string& column = request.column.name;
  const std::optional<QueryOwner> owner = aliased_source_item(current, at.span, column);
  if (!owner) {
    return RenameRefusal{"Cannot rename column '" + column +
                         "': it is a column of the source table " + std::string(path[1]) + "." +
                         std::string(path[2]) +
                         ", which keeps its names, and no alias can name it here"};
  }
  renamer.add(current, at.span, column + " AS " + request.new_name);
  renamer.mark(*owner->key);
  return std::nullopt;
}

// At a use of the column: the relation it reads defines it, unless that relation names its
// columns itself (a seed, a table function) or keeps them (a source).
std::optional<RenameRefusal> rename_from_use(ColumnRenamer& renamer, const Tree& current,
                                             ColumnUse at, const ColumnRenameRequest& request,
                                             db::SourceFile file) {
  const std::string& column = request.column.name;
  // A bare name over several tables reads the only one that has the column.
  if (!at.relation && at.tables) {
    std::vector<parser::TableRef> having;
    for (const parser::TableRef& table : at.tables->table_refs()) {
      if (renamer.relation_has_column(current, table, kQueryDepth)) having.push_back(table);
    }
    if (having.size() == 1) at.relation = having.front();
  }
  if (!at.relation) {
    return RenameRefusal{
        request.column.qualifier
            ? "Cannot rename column '" + column + "': '" + *request.column.qualifier +
                  "' names no table of the query"
            : "Cannot rename column '" + column +
                  "': it may come from more than one table here; qualify it first"};
  }
  const std::vector<std::string_view> path = path_segments(at.relation);
  if (path.size() == 2 && path[0] == "seeds") {
    return RenameRefusal{"Cannot rename column '" + column + "': seed '" + std::string(path[1]) +
                         "' takes its column names from its CSV header"};
  }
  if (const std::optional<std::string> function = table_function_name(*at.relation)) {
    return RenameRefusal{"Cannot rename column '" + column + "': '" +
                         std::string(relation_name(*at.relation).value_or("")) +
                         "' is the result of the table function " + *function +
                         ", which names its columns"};
  }
  if (path.size() == 3 && path[0] == "sources")
    return rename_source_column(renamer, current, at, request, path);
  renamer.rename_span(current, at.span);
  if (renamer.define_in_relation(current, *at.relation, kUpstreamModels)) {
    if (!renamer.refusal() && !renamer.defined()) {
      return RenameRefusal{"Cannot rename column '" + column + "': '" +
                           std::string(relation_name(*at.relation).value_or("")) +
                           "' has no column of that name"};
    }
  } else if (!path.empty()) {
    return RenameRefusal{"Cannot rename column '" + column + "': quilm." +
                         joined({path.begin(), path.end()}, ".") + " names no model"};
  } else {
    // A table of the database: the column is renamed where this file reads it.
    renamer.mark(RelationKey{file, at.relation->range().start});
  }
  return std::nullopt;
}

// The renamer's edits, once its readers are renamed, as one edit of every file they change;
// refused where an edit would break a reader or could not be made.
ColumnRenameOutcome renamed_everywhere(ColumnRenamer& renamer, const std::string& column,
                                       const std::string& new_name, const VirtualPaths& virtuals) {
  renamer.refuse_function_arguments();
  if (!renamer.refusal()) renamer.refuse_captures();
  if (renamer.refusal()) return *renamer.refusal();
  for (const auto& [renamed, spans] : renamer.edits()) {
    if (auto clash = output_clash(*renamer.tree(renamed), spans, column, new_name))
      return std::move(*clash);
  }

  WorkspaceEdit edit{WorkspaceEdit::Shape::DocumentChanges, {}};
  std::optional<RenameRefusal> refusal;
  for (const auto& [renamed, spans] : renamer.edits()) {
    const Tree* tree = renamer.tree(renamed);
    if (!refusal) refusal = python_made_refusal(virtuals, tree->path, "column '" + column + "'");
    std::vector<std::pair<TextSpan, std::string>> sorted = spans;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    std::vector<TextEdit> edits;
    for (auto& [span, text] : sorted) edits.push_back({span, std::move(text)});
    if (std::optional<FileEdits> placed = registered_edits(virtuals, tree->path, std::move(edits)))
      edit.operations.emplace_back(std::move(*placed));
  }
  if (refusal) return std::move(*refusal);

  if (edit.operations.empty()) return std::monostate{};
  return edit;
}

}  // namespace

std::optional<RenameRefusal> python_made_refusal(const VirtualPaths& virtuals,
                                                 const fs::path& registered,
                                                 const std::string& what) {
  const PythonModelOrigin* origin = virtuals.python_origins.find(registered);
  if (!origin) return std::nullopt;
  return RenameRefusal{"Cannot rename " + what + ": the SQL made by the Python file " +
                       origin->python_file().string() + " would need an edit"};
}

ColumnRenameOutcome column_rename(const db::Database& snapshot, const ColumnRenameRequest& request,
                                  const VirtualPaths& virtuals) {
  const std::optional<db::SourceFile> file = snapshot.find_source_file(request.path);
  if (!file) return std::monostate{};
  const std::string& column = request.column.name;
  ColumnRenamer renamer(snapshot, column, request.new_name);
  const Tree* current = renamer.tree(*file);
  if (!current) return std::monostate{};

  std::optional<parser::SelectItem> item = alias_at(current->root, request.offset, column);
  std::optional<ColumnUse> at =
      item ? std::nullopt : use_at(current->uses, request.offset, current->root, request.column);
  if (const auto statement = statement_whose_alias_is_read(renamer, *current, at, request.column)) {
    item = aliased_item(*statement, column);
    // Spelled in another case: the rename is the alias's, from the alias.
    if (item && item->alias() != column) {
      ColumnRenameRequest from_alias = request;
      from_alias.column = parser::ColumnRef{std::string(*item->alias()), std::nullopt};
      from_alias.offset = item->alias_range()->start;
      return column_rename(snapshot, from_alias, virtuals);
    }
  }
  std::optional<RenameRefusal> refusal;
  if (item) {
    refusal = rename_from_alias(renamer, *current, *item, column);
  } else {
    if (!at) return std::monostate{};
    refusal = rename_from_use(renamer, *current, std::move(*at), request, *file);
  }
  if (refusal) return std::move(*refusal);
  renamer.rename_readers(*file);
  return renamed_everywhere(renamer, column, request.new_name, virtuals);
}

}  // namespace quilm::features
