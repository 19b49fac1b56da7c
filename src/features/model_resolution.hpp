// The model file a dotted path names, found by the path rule the checks use
// (`resolve_quilm_path`), and what follows from it: the model a table reference reads, the models a
// file's `*` items expand and whether a file reads a given model. Edits and navigation act on that
// file, never on a model elsewhere that only shares its name or stem.
#pragma once

#include "db/database.hpp"
#include "db/path_resolution.hpp"
#include "parser/ast.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quilm::features {

// Resolves paths over one snapshot, each distinct path once per project it is read in. A path is
// read as the file that writes it reads it: in its own project first (db::reader_home).
class ModelResolver {
 public:
  explicit ModelResolver(const db::Database& db) : db_(db), workspace_(db.workspace()) {}

  // The model (or test model) file that the segments after `quilm`, written in `reader`, name;
  // none for a seed, a source table, a function file, nothing, or without a workspace.
  std::optional<db::SourceFile> model(db::SourceFile reader,
                                      const std::vector<std::string>& segments);
  // The model a table reference of `reader` reads through its path.
  std::optional<db::SourceFile> model(db::SourceFile reader, const parser::TableRef& table);

  // The models that the `*` items of the file's main statement expand: the tables its FROM clause
  // names by paths, as the model's schema counts them, for each `*` item.
  std::vector<db::SourceFile> star_models(db::SourceFile file);

  // Whether a path reference of `reader` names `model`.
  bool reads(db::SourceFile reader, db::SourceFile model);

 private:
  const db::Database& db_;
  std::optional<db::Workspace> workspace_;
  std::map<std::pair<std::filesystem::path, std::vector<std::string>>,
           std::optional<db::SourceFile>>
      resolved_;
};

// The path references of one file that name a model.
struct FileModelReferences {
  db::SourceFile file;
  std::vector<db::PathRefLocation> refs;
};

// Every path reference of the workspace that names what `segments` (after `quilm`), written in
// `from`, name, file by file in the workspace's order and each file's in its own: those the
// resolver takes, each in its own file, to the same model file, or, when the path names no model
// (a seed, a source table, nothing), those spelled the same that name nothing else in the project
// the path was found in. A call's arguments count. Read from each file's memoised references, so
// no tree is walked: what find-references lists and a model rename edits.
std::vector<FileModelReferences> model_references(const db::Database& db, ModelResolver& resolver,
                                                  db::SourceFile from,
                                                  const std::vector<std::string>& segments);

// The segments of a path after `quilm`, as texts.
std::vector<std::string> segments_text(const parser::QuilmPathRef& path);

// Whether a column qualifier names the table reference: its alias, else its path's last segment,
// else its plain name; in any case, as the engines read unquoted names.
bool qualifier_names(const parser::TableRef& table, std::string_view qualifier);

// The name a table reference gives its relation: its alias, else a path's last segment, else its
// plain name; none for a table function or a subquery without an alias.
std::optional<std::string_view> relation_name(const parser::TableRef& table);

// The FROM table reference a column reference at `node` reads: for `q.c` the one its statement
// (or an enclosing one) names q, in any case; for a bare `c` the only table of the innermost
// statement with a FROM clause. None when the reference is ambiguous or names no table of the
// query.
std::optional<parser::TableRef> relation_read_by(const parser::CstNode& node,
                                                 const parser::ColumnRef& ref);

// The CTE a plain table reference reads: the first of that name in a WITH clause around it.
std::optional<parser::Cte> cte_read_by(const parser::TableRef& table);

// The CTE a table function's argument reads when it is a bare name (`quilm.functions.keep(w)`):
// the argument passes the CTE's rows, as a table reference would.
std::optional<parser::Cte> cte_read_by_argument(const parser::CstNode& node);

// The first table reference below `root`, in preorder, that the qualifier names. Each of those
// names is an identifier of the reference itself, so only the references above the tokens that
// spell the qualifier are looked at.
std::optional<parser::TableRef> first_table_named(const parser::CstNode& root,
                                                  std::string_view qualifier);

}  // namespace quilm::features
