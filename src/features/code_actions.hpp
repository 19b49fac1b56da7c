// Code actions at a range of a document: quick fixes for the diagnostics of the analysed file (or
// section) that overlap it, then the CTE refactorings at its start. The fix builders work on texts
// and diagnostics (the sidecar fix reads its CSV file); `code_actions` reads the snapshot and
// places every edit on a file of the workspace.
#pragma once

#include "base/line_index.hpp"
#include "db/database.hpp"
#include "typing/diagnostic.hpp"
#include "features/edits.hpp"
#include "parser/ast.hpp"
#include "parser/parse.hpp"
#include "types/sql_type.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quilm::features {

namespace fix {
// Replace the bytes `range` of the analysed text with `new_text`.
struct Edit {
  std::string title;
  std::string new_text;
  parser::TextSpan range;
  friend bool operator==(const Edit&, const Edit&) = default;
};
struct CreateModel {
  std::string title;
  std::string model_name;
  std::string file_text;
  // The path's segments before the name (models, staging for quilm.models.staging.orders): the
  // folders below the scan path where the path finds the file. Empty when the path is not known.
  std::vector<std::string> folders;
  friend bool operator==(const CreateModel&, const CreateModel&) = default;
};
// Insert `lines` into the project's sources YAML after its 0-based line `line`.
struct AddYamlLines {
  std::string title;
  std::vector<std::string> lines;
  std::uint32_t line = 0;
  friend bool operator==(const AddYamlLines&, const AddYamlLines&) = default;
};
// Insert `text` at byte `offset` of the project's sources YAML: an entry of a collection written
// in flow style, in that style.
struct InsertYamlText {
  std::string title;
  std::uint32_t offset = 0;
  std::string text;
  friend bool operator==(const InsertYamlText&, const InsertYamlText&) = default;
};
struct PinSidecar {
  std::string title;
  std::filesystem::path csv_path;
  std::filesystem::path sidecar_path;
  std::vector<std::pair<std::string, types::SqlType>> columns;
  friend bool operator==(const PinSidecar&, const PinSidecar&) = default;
};
}  // namespace fix

using CodeFix = std::variant<fix::Edit, fix::CreateModel, fix::AddYamlLines, fix::InsertYamlText,
                             fix::PinSidecar>;

// What a cast reads of the analysed text, for all the diagnostics of a request: the text a range
// covers, and the aliased select items, whose expression a cast wraps ("f(x) AS y" becomes
// "CAST(f(x) AS T) AS y", never "CAST(f(x) AS y AS T)"), looked up below the range's start in the
// text's tree. The other fixes read that tree too. The text must outlive it.
class CastTargets {
 public:
  // Parses the text (its metadata blocks masked).
  explicit CastTargets(std::string_view text);
  // Over the tree of the same text that a request already holds.
  CastTargets(std::string_view text, std::shared_ptr<const parser::Parse> parse);
  // The part of the text that `range` covers; none for an empty text or a range it does not hold.
  std::optional<std::string_view> covered(parser::TextSpan range) const;
  // The range to wrap: an aliased select item's expression when `range` starts at that item and
  // reaches into its alias, else `range`.
  parser::TextSpan target(parser::TextSpan range) const;

  const parser::Parse& parse() const { return *parse_; }
  // The first table reference of the tree that a column qualifier names, searched for once per
  // qualifier: a request over a whole model asks it for every column of a table. The memo makes
  // this object one request's, never shared between threads.
  std::optional<parser::TableRef> table_named(std::string_view qualifier) const;

 private:
  std::string_view text_;
  std::shared_ptr<const parser::Parse> parse_;
  mutable std::map<std::string, std::optional<parser::TableRef>, std::less<>> tables_named_;
};

// What the sources fixes read of a project's sources YAML, for all the diagnostics of a request:
// its lines, split on first use, and the end of each table's `columns:` block, found once per
// table (a request over a whole model adds every column of a table). The text must outlive it;
// the memos make it one request's, never shared between threads.
// Where new lines go in a YAML text: after line `after`, each indented by `indent` spaces.
struct YamlInsertion {
  std::uint32_t after = 0;
  std::size_t indent = 0;
  friend bool operator==(const YamlInsertion&, const YamlInsertion&) = default;
};

class SourcesYaml {
 public:
  explicit SourcesYaml(std::string_view text) : text_(text) {}
  // Split at line feeds, a carriage return before one dropped, no empty line after a final one.
  const std::vector<std::string_view>& lines() const;
  // The last line of the `columns:` block of `table` in `source` (in the first source declaring
  // the table when no source is given), with the indent of its entries; none when there is no
  // such block.
  std::optional<YamlInsertion> columns_end(const std::optional<std::string>& source,
                                           const std::string& table) const;
  // Whether the text, read as YAML, declares the source in any style (a flow mapping included);
  // true too when it does not read, since then nobody can tell.
  bool may_declare_source(const std::string& source) const;
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  mutable std::optional<std::vector<std::string_view>> lines_;
  // The names of the declared sources; none when the text does not read.
  mutable std::optional<std::optional<std::vector<std::string>>> sources_;
  mutable std::map<std::pair<std::optional<std::string>, std::string>, std::optional<YamlInsertion>>
      columns_ends_;
};

// The quick fixes of one diagnostic, by its code and payload, over the analysed text and the
// project's sources YAML text. `casts` indexes the analysed text and `sources` the YAML text
// (each built here when absent).
std::vector<CodeFix> code_fixes_for_diagnostic(const typing::Diagnostic& diagnostic,
                                               std::string_view analysed_text,
                                               std::string_view sources_text,
                                               const CastTargets* casts = nullptr,
                                               const SourcesYaml* sources = nullptr);

// "CAST as T" for VARCHAR, INTEGER, BIGINT, DOUBLE, BOOLEAN, DATE and TIMESTAMP, and the one cast
// to a type mismatch's expected type.
std::vector<CodeFix> cast_fixes(const typing::Diagnostic& diagnostic, const CastTargets& casts);
std::vector<CodeFix> type_mismatch_cast_fix(const typing::Diagnostic& diagnostic,
                                            const CastTargets& casts);

struct CodeAction {
  std::string title;
  std::string kind;  // "quickfix", "refactor.extract" or "refactor.inline"
  WorkspaceEdit edit;
};

// Where the request lies: the document and the registered path analysed (the document itself or
// the section holding the range's start).
struct CodeActionTarget {
  std::filesystem::path document;
  std::filesystem::path analysed;
};

// The actions at `span` (bytes of the analysed text): fixes of the
// overlapping diagnostics in their order, then "Extract to CTE", then "Inline CTE" or "Remove
// unused CTE". A fix whose edit would land on no file of the project, or would replace a file that
// exists, is left out.
std::vector<CodeAction> code_actions(const db::Database& snapshot, const CodeActionTarget& target,
                                     parser::TextSpan span);

}  // namespace quilm::features
