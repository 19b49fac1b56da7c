#include "judge/rewrites.hpp"

#include "core/metadata.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/lexer.hpp"
#include "parser/syntax_kind.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <variant>

namespace quilm::judge {
namespace {

using parser::SyntaxKind;

// What a name token does, as far as tokens tell.
enum class Role {
  Other,        // a column, function, keyword-like word, or anything unclear
  AliasDef,     // the alias of a FROM item
  CteDef,       // a CTE's name where it is defined
  RelationRef,  // a one-part name of a FROM item (a CTE read)
  Qualifier,    // `x` of `x.col` or `x.*` in an expression
  PathPart,     // a segment of a dotted path, or a name after a dot
};

struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
  SyntaxKind kind = SyntaxKind::ERROR;
  std::string lower;  // the spelling lower-cased; quoted names keep their quotes, so match nothing
  int depth = 0;      // parentheses open before it
  Role role = Role::Other;
};

bool is_name(const Token& token) { return token.kind == SyntaxKind::IDENT; }

// Words the grammar reads as IDENT that never name a relation after a FROM item.
bool joins_word(std::string_view lower) {
  static const std::set<std::string_view> words = {"natural", "semi", "anti", "asof",
                                                   "positional", "straight_join"};
  return words.contains(lower);
}

// The SQL of the text: each section's body of a multi-model file, else the whole text with its
// metadata and doc blocks masked (same offsets).
std::vector<Token> sql_tokens(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> regions;
  std::string masked;
  const core::MetadataBlock sections = core::parse_multi_model_sections(text);
  if (const auto* multi = std::get_if<core::MetadataBlock::Multi>(&sections.value)) {
    for (const core::ModelSection& section : multi->sections)
      regions.emplace_back(section.body_start, section.body_end);
    masked = std::string(text);
  } else {
    masked = parser::mask_fenced_blocks(text);
    regions.emplace_back(0, text.size());
  }
  std::vector<Token> tokens;
  for (const auto& [from, to] : regions) {
    if (from >= to || to > masked.size()) continue;
    const std::string_view region = std::string_view(masked).substr(from, to - from);
    std::size_t at = from;
    int depth = 0;
    for (const parser::Lexeme& lexeme : parser::tokenize(region)) {
      Token token{at, at + lexeme.len, lexeme.kind, {}, 0, Role::Other};
      at += lexeme.len;
      if (parser::is_trivia(token.kind)) continue;
      token.lower = std::string(masked.substr(token.start, token.end - token.start));
      for (char& c : token.lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (token.kind == SyntaxKind::RPAREN) depth = std::max(0, depth - 1);
      token.depth = depth;
      if (token.kind == SyntaxKind::LPAREN) ++depth;
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

SyntaxKind kind_at(const std::vector<Token>& tokens, std::size_t i) {
  return i < tokens.size() ? tokens[i].kind : SyntaxKind::EOF_;
}

// Marks each name token's role, walking the clauses: a FROM or JOIN opens the FROM state of its
// parenthesis level, and a clause keyword closes it.
void mark_roles(std::vector<Token>& tokens) {
  struct Level {
    bool in_from = false;
    bool expect_primary = false;  // a FROM item starts next
    bool after_primary = false;   // a FROM item just ended: an alias may follow
  };
  std::vector<Level> levels(1);
  static const parser::KindSet closes_from = {
      SyntaxKind::WHERE_KW,  SyntaxKind::GROUP_KW,     SyntaxKind::HAVING_KW,
      SyntaxKind::ORDER_KW,  SyntaxKind::LIMIT_KW,     SyntaxKind::ON_KW,
      SyntaxKind::USING_KW,  SyntaxKind::UNION_KW,     SyntaxKind::INTERSECT_KW,
      SyntaxKind::EXCEPT_KW, SyntaxKind::QUALIFY_KW,   SyntaxKind::WINDOW_KW,
      SyntaxKind::SELECT_KW, SyntaxKind::OFFSET_KW,    SyntaxKind::FETCH_KW,
      SyntaxKind::PIVOT_KW,  SyntaxKind::UNPIVOT_KW,   SyntaxKind::TABLESAMPLE_KW};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Token& token = tokens[i];
    Level& level = levels.back();
    const SyntaxKind prev = i ? tokens[i - 1].kind : SyntaxKind::EOF_;
    const SyntaxKind next = kind_at(tokens, i + 1);
    switch (token.kind) {
      case SyntaxKind::LPAREN:
        levels.push_back({});
        continue;
      case SyntaxKind::RPAREN:
        if (levels.size() > 1) levels.pop_back();
        if (levels.back().in_from) {
          levels.back().expect_primary = false;
          levels.back().after_primary = true;
        }
        continue;
      case SyntaxKind::FROM_KW:
      case SyntaxKind::JOIN_KW:
        level = {true, true, false};
        continue;
      case SyntaxKind::COMMA:
        if (level.in_from) level = {true, true, false};
        continue;
      case SyntaxKind::AS_KW:
      case SyntaxKind::LATERAL_KW:
        continue;
      default:
        break;
    }
    if (closes_from.contains(token.kind) || (parser::is_keyword(token.kind) && level.in_from &&
                                              token.kind != SyntaxKind::AS_KW)) {
      // LEFT, INNER, CROSS and the like end the item before a JOIN.
      level.after_primary = false;
      if (closes_from.contains(token.kind)) level.in_from = false;
      continue;
    }
    if (!is_name(token)) {
      level.after_primary = false;
      continue;
    }
    if (prev == SyntaxKind::DOT) {
      token.role = Role::PathPart;
      if (level.in_from) {
        if (next != SyntaxKind::DOT && next != SyntaxKind::LPAREN) {
          level.expect_primary = false;
          level.after_primary = true;
        }
      }
      continue;
    }
    const bool defines_cte = (prev == SyntaxKind::WITH_KW || prev == SyntaxKind::RECURSIVE_KW ||
                              prev == SyntaxKind::COMMA) &&
                             next == SyntaxKind::AS_KW &&
                             kind_at(tokens, i + 2) == SyntaxKind::LPAREN && !level.in_from;
    if (defines_cte) {
      token.role = Role::CteDef;
      continue;
    }
    if (level.in_from && level.expect_primary) {
      if (next == SyntaxKind::DOT || next == SyntaxKind::LPAREN) {
        token.role = Role::PathPart;
      } else {
        token.role = Role::RelationRef;
        level.expect_primary = false;
        level.after_primary = true;
      }
      continue;
    }
    if (level.in_from && level.after_primary && !joins_word(token.lower) &&
        next != SyntaxKind::DOT && next != SyntaxKind::LPAREN) {
      token.role = Role::AliasDef;
      level.after_primary = false;
      continue;
    }
    if (next == SyntaxKind::DOT) token.role = Role::Qualifier;
  }
}

bool renamable_role(Role role) {
  return role == Role::AliasDef || role == Role::CteDef || role == Role::RelationRef ||
         role == Role::Qualifier;
}

// The spellings defined as an alias or CTE whose every use is one a rename may follow.
std::set<std::string> renamable_names(const std::vector<Token>& tokens) {
  std::set<std::string> defined;
  for (const Token& token : tokens) {
    if (token.role == Role::AliasDef || token.role == Role::CteDef) defined.insert(token.lower);
  }
  std::set<std::string> unclear;
  for (const Token& token : tokens) {
    // A segment after a dot is part of a path, never a name a rename must follow.
    if (defined.contains(token.lower) && !renamable_role(token.role) &&
        token.role != Role::PathPart)
      unclear.insert(token.lower);
  }
  std::set<std::string> names;
  for (const std::string& name : defined) {
    if (!unclear.contains(name) && name != "quilm" && name.front() != '"' && name.front() != '`')
      names.insert(name);
  }
  return names;
}

std::string fresh_name(std::size_t& fresh) { return "zq_" + std::to_string(fresh++); }

FileRewrite booleans(const std::vector<Token>& tokens) {
  FileRewrite out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!is_name(token) || (token.lower != "true" && token.lower != "false")) continue;
    const SyntaxKind prev = i ? tokens[i - 1].kind : SyntaxKind::EOF_;
    const SyntaxKind before = i > 1 ? tokens[i - 2].kind : SyntaxKind::EOF_;
    const SyntaxKind next = kind_at(tokens, i + 1);
    // `IS TRUE` is a predicate of its own; a path segment or a call is no literal.
    if (prev == SyntaxKind::IS_KW || (prev == SyntaxKind::NOT_KW && before == SyntaxKind::IS_KW) ||
        prev == SyntaxKind::DOT || next == SyntaxKind::DOT || next == SyntaxKind::LPAREN)
      continue;
    out.edits.push_back({token.start, token.end, token.lower == "true" ? "(1=1)" : "(1=0)"});
  }
  return out;
}

// The parenthesised SELECTs that hold no other one (subqueries, derived tables, CTE bodies), as
// the index of their opening and closing parenthesis.
std::vector<std::pair<std::size_t, std::size_t>> innermost_selects(const std::vector<Token>& tokens) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t open = 0; open + 1 < tokens.size(); ++open) {
    if (tokens[open].kind != SyntaxKind::LPAREN || tokens[open + 1].kind != SyntaxKind::SELECT_KW)
      continue;
    const int depth = tokens[open].depth;
    std::size_t close = open + 2;
    bool nested = false;
    while (close < tokens.size() &&
           !(tokens[close].kind == SyntaxKind::RPAREN && tokens[close].depth == depth)) {
      if (tokens[close].kind == SyntaxKind::SELECT_KW || tokens[close].kind == SyntaxKind::WITH_KW)
        nested = true;
      ++close;
    }
    if (close < tokens.size() && !nested) out.emplace_back(open, close);
  }
  return out;
}

// An alias defined inside an innermost SELECT binds the names inside it: it gets a fresh name of
// its own there, apart from a like-named alias outside (shadowing kept). Every other alias and
// CTE name gets one fresh name for the whole file.
FileRewrite renames(const std::vector<Token>& tokens, std::size_t& fresh) {
  FileRewrite out;
  const std::set<std::string> safe = renamable_names(tokens);
  std::vector<bool> renamed(tokens.size(), false);
  for (const auto& [open, close] : innermost_selects(tokens)) {
    std::map<std::string, std::string> inner;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (tokens[i].role == Role::AliasDef && safe.contains(tokens[i].lower) &&
          !inner.contains(tokens[i].lower)) {
        inner[tokens[i].lower] = fresh_name(fresh);
        out.names.push_back(
            {tokens[i].lower, inner[tokens[i].lower], tokens[open].start, tokens[close].end});
      }
    }
    for (std::size_t i = open + 1; i < close; ++i) {
      const auto found = inner.find(tokens[i].lower);
      if (found == inner.end() ||
          (tokens[i].role != Role::AliasDef && tokens[i].role != Role::Qualifier))
        continue;
      out.edits.push_back({tokens[i].start, tokens[i].end, found->second});
      renamed[i] = true;
    }
  }
  std::map<std::string, std::string> to;
  for (const std::string& name : safe) {
    to[name] = fresh_name(fresh);
    out.names.push_back({name, to[name], 0, static_cast<std::size_t>(-1)});
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto found = to.find(tokens[i].lower);
    if (!renamed[i] && found != to.end() && renamable_role(tokens[i].role))
      out.edits.push_back({tokens[i].start, tokens[i].end, found->second});
  }
  std::sort(out.edits.begin(), out.edits.end(),
            [](const Edit& a, const Edit& b) { return a.start < b.start; });
  return out;
}

// Each parenthesised SELECT that holds no other one, uncorrelated (every qualifier in it names
// one of its own aliases): its first alias takes the name of an alias of the query around it that
// it does not use.
FileRewrite outer_aliases(const std::vector<Token>& tokens) {
  FileRewrite out;
  const std::set<std::string> safe = renamable_names(tokens);
  for (const auto& [open, close] : innermost_selects(tokens)) {
    const int depth = tokens[open].depth;
    std::set<std::string> inner_aliases;
    std::set<std::string> used_inside;
    std::optional<std::string> first;
    bool correlated = false;
    for (std::size_t i = open + 1; i < close; ++i) {
      used_inside.insert(tokens[i].lower);
      if (tokens[i].role == Role::AliasDef) {
        inner_aliases.insert(tokens[i].lower);
        if (!first) first = tokens[i].lower;
      }
    }
    for (std::size_t i = open + 1; i < close; ++i) {
      if (tokens[i].role == Role::Qualifier && !inner_aliases.contains(tokens[i].lower))
        correlated = true;
    }
    if (!first || correlated || !safe.contains(*first)) continue;
    // The query around it: the tokens of its own parenthesis level, up to the level's end.
    std::size_t from = open;
    while (from > 0 && !(tokens[from - 1].kind == SyntaxKind::LPAREN && tokens[from - 1].depth < depth))
      --from;
    std::size_t to = close;
    while (to < tokens.size() && !(tokens[to].kind == SyntaxKind::RPAREN && tokens[to].depth < depth))
      ++to;
    std::optional<std::string> outer;
    for (std::size_t i = from; i < to && !outer; ++i) {
      if (i >= open && i <= close) continue;
      if (tokens[i].depth == depth && tokens[i].role == Role::AliasDef &&
          !used_inside.contains(tokens[i].lower))
        outer = tokens[i].lower;
    }
    if (!outer) continue;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (tokens[i].lower == *first &&
          (tokens[i].role == Role::AliasDef || tokens[i].role == Role::Qualifier))
        out.edits.push_back({tokens[i].start, tokens[i].end, *outer});
    }
    out.names.push_back({*first, *outer, tokens[open].start, tokens[close].end});
  }
  return out;
}

FileRewrite spacing(const std::vector<Token>& tokens) {
  static const char* const kInserts[] = {" /* a */ ", "\n    ", "\n-- b\n", "\t "};
  FileRewrite out;
  std::size_t turn = 0;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const Token& prev = tokens[i - 1];
    const Token& token = tokens[i];
    // Dotted names stay whole: messages quote them as written.
    if (prev.kind == SyntaxKind::DOT || token.kind == SyntaxKind::DOT) continue;
    // A call stays next to its name, as a derived column name spells it.
    if (token.kind == SyntaxKind::LPAREN && is_name(prev)) continue;
    if (prev.end == token.start) continue;  // only where the text already separates them
    out.edits.push_back({token.start, token.start, kInserts[turn++ % 4]});
  }
  return out;
}

// The token that closes the parenthesis opened at `open`; tokens.size() when none does.
std::size_t closing_paren(const std::vector<Token>& tokens, std::size_t open) {
  std::size_t close = open + 1;
  while (close < tokens.size() &&
         !(tokens[close].kind == SyntaxKind::RPAREN && tokens[close].depth == tokens[open].depth))
    ++close;
  return close;
}

// COALESCE(a, b) of two arguments whose first is a column (`x` or `q.x`), written as the CASE it
// stands for. The column is written twice: the copy goes into the condition, the original stays in
// place as the THEN branch, so every finding on it keeps its range. A call that is a select item
// of its own gets no alias from its text only when an alias follows it.
FileRewrite coalesce_case(const std::vector<Token>& tokens, std::string_view text) {
  FileRewrite out;
  for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
    const Token& name = tokens[i];
    if (!is_name(name) || name.lower != "coalesce" || tokens[i + 1].kind != SyntaxKind::LPAREN)
      continue;
    if (i > 0 && tokens[i - 1].kind == SyntaxKind::DOT) continue;  // a function of a path
    const std::size_t open = i + 1;
    const std::size_t close = closing_paren(tokens, open);
    if (close >= tokens.size()) continue;
    std::vector<std::size_t> commas;
    for (std::size_t k = open + 1; k < close; ++k) {
      if (tokens[k].kind == SyntaxKind::COMMA && tokens[k].depth == tokens[open].depth + 1)
        commas.push_back(k);
    }
    if (commas.size() != 1) continue;
    const std::size_t comma = commas[0];
    const std::size_t first_len = comma - open - 1;
    const bool column =
        (first_len == 1 && is_name(tokens[open + 1])) ||
        (first_len == 3 && is_name(tokens[open + 1]) && tokens[open + 2].kind == SyntaxKind::DOT &&
         is_name(tokens[open + 3]));
    if (!column || comma + 1 == close) continue;
    // Its output name comes from its text when nothing names it: leave such an item alone.
    const SyntaxKind before = i > 0 ? tokens[i - 1].kind : SyntaxKind::EOF_;
    const SyntaxKind after = kind_at(tokens, close + 1);
    if ((before == SyntaxKind::SELECT_KW || before == SyntaxKind::DISTINCT_KW ||
         before == SyntaxKind::COMMA) &&
        after != SyntaxKind::AS_KW && !(close + 1 < tokens.size() && is_name(tokens[close + 1])))
      continue;
    const std::string first(text.substr(tokens[open + 1].start,
                                        tokens[comma - 1].end - tokens[open + 1].start));
    out.edits.push_back(
        {name.start, tokens[open].end, "CASE WHEN " + first + " IS NOT NULL THEN ("});
    out.edits.push_back({tokens[comma].start, tokens[comma].end, ") ELSE ("});
    out.edits.push_back({tokens[close].start, tokens[close].end, ") END"});
    i = close;  // the arguments' own calls are left as written
  }
  return out;
}

// `a AND b` as `b AND a`, the first two conjuncts of a WHERE or HAVING condition of conjuncts
// only, without a subquery: the same rows, its column uses met in the other order. The two
// conjuncts trade places as text, so their findings move with them (`moves` maps them back).
FileRewrite swap_and(const std::vector<Token>& tokens, std::string_view text) {
  FileRewrite out;
  static const parser::KindSet ends = {
      SyntaxKind::GROUP_KW,  SyntaxKind::HAVING_KW, SyntaxKind::ORDER_KW,    SyntaxKind::LIMIT_KW,
      SyntaxKind::UNION_KW,  SyntaxKind::INTERSECT_KW, SyntaxKind::EXCEPT_KW, SyntaxKind::QUALIFY_KW,
      SyntaxKind::WINDOW_KW, SyntaxKind::OFFSET_KW, SyntaxKind::FETCH_KW,     SyntaxKind::RPAREN,
      SyntaxKind::SELECT_KW, SyntaxKind::FROM_KW};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != SyntaxKind::WHERE_KW && tokens[i].kind != SyntaxKind::HAVING_KW)
      continue;
    const int depth = tokens[i].depth;
    std::size_t end = i + 1;
    std::vector<std::size_t> ands;
    bool plain = true;
    for (; end < tokens.size(); ++end) {
      const Token& t = tokens[end];
      if (t.depth < depth || (t.depth == depth && ends.contains(t.kind))) break;
      if (t.kind == SyntaxKind::SELECT_KW || t.kind == SyntaxKind::OR_KW ||
          t.kind == SyntaxKind::BETWEEN_KW || t.kind == SyntaxKind::CASE_KW)
        plain = false;
      if (t.kind == SyntaxKind::AND_KW && t.depth == depth) ands.push_back(end);
    }
    // A FROM at the condition's level is IS [NOT] DISTINCT FROM's: no clause ends there.
    if (end < tokens.size() && tokens[end].kind == SyntaxKind::FROM_KW) plain = false;
    if (!plain || ands.empty()) continue;
    // The first two conjuncts: (a AND b) AND c holds the rows (b AND a) AND c does.
    const std::size_t b_last = ands.size() > 1 ? ands[1] - 1 : end - 1;
    if (ands[0] == i + 1 || ands[0] == b_last) continue;
    const std::size_t a_start = tokens[i + 1].start, a_end = tokens[ands[0] - 1].end;
    const std::size_t b_start = tokens[ands[0] + 1].start, b_end = tokens[b_last].end;
    const std::string a(text.substr(a_start, a_end - a_start));
    const std::string b(text.substr(b_start, b_end - b_start));
    out.edits.push_back({a_start, a_end, b});
    out.edits.push_back({b_start, b_end, a});
    out.moves.push_back({a_start, a_end, b_start});
    out.moves.push_back({b_start, b_end, a_start});
  }
  return out;
}

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

}  // namespace

const std::vector<RewriteInfo>& rewrite_kinds() {
  static const std::vector<RewriteInfo> kinds = {
      {RewriteKind::Booleans, "booleans", "TRUE/FALSE as (1=1)/(1=0)"},
      {RewriteKind::Renames, "renames", "every alias and CTE renamed to a fresh name"},
      {RewriteKind::OuterAlias, "outer-alias",
       "an uncorrelated subquery's alias renamed to an alias of its outer query"},
      {RewriteKind::Spacing, "spacing", "white space and comments between tokens"},
      {RewriteKind::CoalesceCase, "coalesce-case",
       "COALESCE(a, b) as CASE WHEN a IS NOT NULL THEN a ELSE b END", false},
      {RewriteKind::SwapAnd, "swap-and", "a AND b as b AND a in WHERE and HAVING"},
  };
  return kinds;
}

FileRewrite rewrite_sql(std::string_view text, RewriteKind kind, std::size_t& fresh) {
  std::vector<Token> tokens = sql_tokens(text);
  mark_roles(tokens);
  switch (kind) {
    case RewriteKind::Booleans:
      return booleans(tokens);
    case RewriteKind::Renames:
      return renames(tokens, fresh);
    case RewriteKind::OuterAlias:
      return outer_aliases(tokens);
    case RewriteKind::Spacing:
      return spacing(tokens);
    case RewriteKind::CoalesceCase:
      return coalesce_case(tokens, text);
    case RewriteKind::SwapAnd:
      return swap_and(tokens, text);
  }
  return {};
}

std::string apply_edits(std::string_view text, const std::vector<Edit>& edits) {
  std::string out;
  out.reserve(text.size() + edits.size() * 8);
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    out.append(text.substr(at, edit.start - at));
    out.append(edit.text);
    at = edit.end;
  }
  out.append(text.substr(at));
  return out;
}

std::size_t map_start(const std::vector<Edit>& edits, std::size_t offset) {
  std::ptrdiff_t shift = 0;
  for (const Edit& edit : edits) {
    if (edit.start > offset) break;
    if (edit.start < offset && offset < edit.end) return edit.start + shift;
    if (edit.end <= offset)
      shift += static_cast<std::ptrdiff_t>(edit.text.size()) -
               static_cast<std::ptrdiff_t>(edit.end - edit.start);
  }
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

std::size_t map_end(const std::vector<Edit>& edits, std::size_t offset) {
  std::ptrdiff_t shift = 0;
  for (const Edit& edit : edits) {
    if (edit.start >= offset) break;
    if (offset < edit.end) return edit.start + shift + edit.text.size();
    shift += static_cast<std::ptrdiff_t>(edit.text.size()) -
             static_cast<std::ptrdiff_t>(edit.end - edit.start);
  }
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

std::size_t map_start(const FileRewrite& rewrite, std::size_t offset) {
  for (const Move& move : rewrite.moves) {
    if (move.start <= offset && offset < move.end)
      return map_start(rewrite.edits, move.to) + (offset - move.start);
  }
  return map_start(rewrite.edits, offset);
}

std::size_t map_end(const FileRewrite& rewrite, std::size_t offset) {
  for (const Move& move : rewrite.moves) {
    if (move.start < offset && offset <= move.end)
      return map_start(rewrite.edits, move.to) + (offset - move.start);
  }
  return map_end(rewrite.edits, offset);
}

std::string rename_in_message(std::string message, const std::vector<NameChange>& names,
                              std::size_t offset) {
  for (const NameChange& change : names) {
    if (offset < change.start || offset >= change.end) continue;
    std::string out;
    std::size_t i = 0;
    while (i < message.size()) {
      if (!word_char(message[i])) {
        out.push_back(message[i++]);
        continue;
      }
      std::size_t j = i;
      while (j < message.size() && word_char(message[j])) ++j;
      std::string word = message.substr(i, j - i);
      std::string lower = word;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool in_path = i > 0 && message[i - 1] == '.';
      out += lower == change.from && !in_path ? change.to : word;
      i = j;
    }
    message = std::move(out);
  }
  return message;
}

}  // namespace quilm::judge
