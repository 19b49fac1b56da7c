// Rewrites of a file's SQL that keep its meaning, for the judge: each leaves every diagnostic and
// every model's columns as they were, with ranges moved by the edits and the names it renamed
// renamed in the messages. They read tokens, not the parser's tree, so that they judge the
// analysis instead of repeating it; where a token's role is unclear they leave the name alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::judge {

// Bytes [start, end) of the original text replaced by `text` (an insertion when start == end).
struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// A name the rewrite renamed, and where: a message of a diagnostic whose range starts in
// [start, end) of the original text reads `to` where it read `from`.
struct NameChange {
  std::string from;
  std::string to;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Text of [start, end) of the original that the edits moved whole to where the replacement of the
// edit starting at `to` (an original offset) begins: a finding in it moves with it.
struct Move {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t to = 0;
};

struct FileRewrite {
  std::vector<Edit> edits;  // in text order, never overlapping
  std::vector<NameChange> names;
  std::vector<Move> moves;
};

enum class RewriteKind {
  Booleans,        // TRUE and FALSE as (1=1) and (1=0)
  Renames,         // every table alias and CTE name renamed to a fresh name
  OuterAlias,      // an uncorrelated subquery's alias renamed to an alias of its outer query
  Spacing,         // white space and comments inserted between tokens
  CoalesceCase,    // COALESCE(a, b) as CASE WHEN a IS NOT NULL THEN a ELSE b END
  SwapAnd,         // a AND b as b AND a, in WHERE and HAVING
};

struct RewriteInfo {
  RewriteKind kind;
  std::string_view name;  // as given on the command line
  std::string_view what;
  // Whether the columns keep their nullability too: a CASE's branch is typed as written, so
  // `THEN a` after `WHEN a IS NOT NULL` is as nullable as a, where COALESCE knows better.
  bool keeps_nullability = true;
};
const std::vector<RewriteInfo>& rewrite_kinds();

// The rewrite of one .sql file's text (a model, a multi-model file or a functions file); only its
// SQL is touched, never a metadata block. `fresh` numbers the fresh names across files.
FileRewrite rewrite_sql(std::string_view text, RewriteKind kind, std::size_t& fresh);

std::string apply_edits(std::string_view text, const std::vector<Edit>& edits);

// Where an offset of the original text lies in the rewritten one: a start moves past an insertion
// made at it, an end does not; an offset inside a replaced span goes to the replacement's start
// (for a start) or end (for an end).
std::size_t map_start(const std::vector<Edit>& edits, std::size_t offset);
std::size_t map_end(const std::vector<Edit>& edits, std::size_t offset);
// The same for a rewrite, a moved text's offsets going where it went.
std::size_t map_start(const FileRewrite& rewrite, std::size_t offset);
std::size_t map_end(const FileRewrite& rewrite, std::size_t offset);

// `message` with each name change that applies at `offset` made, on whole words only.
std::string rename_in_message(std::string message, const std::vector<NameChange>& names,
                              std::size_t offset);

}  // namespace quilm::judge
