// Helpers of the type-inference tests: SQL snippets parsed with the real parser, types written as
// SQL text, and column lookups answered from maps.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "typing/expr_type.hpp"
#include "typing/expr_typing.hpp"
#include "typing/type_context.hpp"
#include "typing/type_scopes.hpp"
#include "parser/ast.hpp"
#include "syntax/builder.hpp"
#include "types/type_parse.hpp"

namespace quilm::typing {

inline void PrintTo(const ExprType& t, std::ostream* out) {
  *out << t.ty << (t.nullable ? " NULL" : " NOT NULL");
}

namespace typing_test {

// A type from its SQL text. TEXT is the TEXT type itself (the type reader reads it as VARCHAR),
// and NULL and UNKNOWN, which the reader refuses, are read too.
inline types::SqlType sql(std::string_view text) {
  if (text.ends_with("[]")) return types::SqlType::array_of(sql(text.substr(0, text.size() - 2)));
  if (text == "TEXT") return types::SqlType::Text{};
  if (text == "NULL") return types::SqlType::Null{};
  if (text == "UNKNOWN") return types::SqlType::Unknown{};
  types::TypeParseResult parsed = types::parse_type_text(text);
  if (!parsed) ADD_FAILURE() << "unreadable type text " << text;
  return parsed ? parsed.value() : types::SqlType::Unknown{};
}
inline ExprType not_null(std::string_view text) { return ExprType{sql(text), false}; }
inline ExprType nullable(std::string_view text) { return ExprType{sql(text), true}; }

// The SELECT statement of a snippet, which must have one.
inline parser::SelectStmt parse_select(std::string_view text) {
  parser::Parse parse = parser::parse_source(text);
  auto statement = parser::File::cast(parse.root())->select_stmt();
  if (!statement) ADD_FAILURE() << "no SELECT in " << text;
  return *statement;
}

// The expression of the select item at `index`.
inline parser::Expression select_item(const parser::SelectStmt& statement, std::size_t index = 0) {
  for (parser::SelectItem item : statement.select_list()->items()) {
    if (index-- == 0) return *item.first_expr();
  }
  ADD_FAILURE() << "no select item";
  std::abort();
}

// The type of `expr_text` written as the only select item of a SELECT.
inline std::optional<ExprType> type_in(const TypeContext& scope, std::string_view expr_text) {
  std::string text = "SELECT " + std::string(expr_text);
  return infer_expr_type(select_item(parse_select(text)), scope);
}

// A relation t (alias o) with a column of every kind the typing cases use.
inline TypeContext columns_of_t() {
  TypeContext scope;
  scope.add_relation("t", {{"i", nullable("INTEGER")},
                           {"n", not_null("INTEGER")},
                           {"s", nullable("TEXT")},
                           {"d", nullable("DECIMAL(10,2)")},
                           {"dt", nullable("DATE")},
                           {"ts", nullable("TIMESTAMP")},
                           {"tz", nullable("TIMESTAMPTZ")},
                           {"iv", nullable("INTERVAL")},
                           {"arr", nullable("INTEGER[]")},
                           {"st", nullable("STRUCT(F INTEGER, g TEXT)")},
                           {"b", nullable("BOOLEAN")}});
  scope.add_alias("o", "t");
  return scope;
}

struct TypeCase {
  std::string text;
  std::optional<ExprType> expected;
};

// Each case's text typed as the only select item of a SELECT.
inline void expect_types(const TypeContext& scope, const std::vector<TypeCase>& cases) {
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(type_in(scope, c.text), c.expected);
  }
}

// Writes a syntax tree directly, for shapes the parser refuses (nesting beyond its limit): nodes
// are opened and closed around tokens given with their text.
class TreeWriter {
 public:
  TreeWriter& open(parser::SyntaxKind kind) {
    events_.push_back({Event::Open, parser::to_raw(kind), 0});
    return *this;
  }
  TreeWriter& token(parser::SyntaxKind kind, std::string_view text) {
    events_.push_back(
        {Event::Token, parser::to_raw(kind), static_cast<std::uint32_t>(text.size())});
    text_ += text;
    return *this;
  }
  TreeWriter& close() {
    events_.push_back({Event::Close, 0, 0});
    return *this;
  }
  // The root of the tree written so far.
  parser::CstNode finish() const {
    syntax::Builder builder(text_);
    for (const Event& e : events_) {
      if (e.type == Event::Open) builder.start_node(e.kind);
      if (e.type == Event::Token) builder.token(e.kind, e.length);
      if (e.type == Event::Close) builder.finish_node();
    }
    return syntax::Node::root(std::move(builder).finish());
  }

 private:
  struct Event {
    enum Type { Open, Token, Close } type;
    std::uint16_t kind;
    std::uint32_t length;
  };
  std::string text_;
  std::vector<Event> events_;
};

// SELECT <item>, the item written as `levels` nestings around a core; the functions write the
// opening part of one level, the core, and the closing part of one level.
template <class Open, class Core, class Close>
parser::SelectStmt nested_select(int levels, Open open_level, Core core, Close close_level) {
  using K = parser::SyntaxKind;
  TreeWriter w;
  w.open(K::FILE).open(K::SELECT_STMT).token(K::SELECT_KW, "SELECT").token(K::WHITESPACE, " ");
  w.open(K::SELECT_LIST).open(K::SELECT_ITEM);
  for (int i = 0; i < levels; ++i) open_level(w);
  core(w);
  for (int i = 0; i < levels; ++i) close_level(w);
  w.close().close().close().close();
  return *parser::File::cast(w.finish())->select_stmt();
}

// Column lookups from maps; every question is logged as "model x", "seed x" or "call f".
class FakeLookups : public ScopeCallbacks {
 public:
  std::map<std::string, ColumnItems, std::less<>> models;
  std::map<std::string, ColumnItems, std::less<>> seeds;
  std::map<std::string, ColumnItems, std::less<>> calls;  // by function name
  mutable std::vector<std::string> asked;

  std::set<std::string, std::less<>> open_models;  // models whose columns are known in part

  ModelColumns model_columns_by_name(std::string_view model) const override {
    return {shared(answer("model ", model, models)), !open_models.contains(model)};
  }
  // Models by the path's last segment: the fake knows no folders.
  ModelColumns model_columns_by_path(std::span<const std::string_view> segments) const override {
    return model_columns_by_name(segments.empty() ? std::string_view() : segments.back());
  }
  std::shared_ptr<const ColumnItems> seed_columns_by_name(std::string_view joined) const override {
    return shared(answer("seed ", joined, seeds));
  }
  std::optional<ColumnItems> function_walk_entry(const parser::QuilmPathCall& call,
                                                 const TypeContext&) const override {
    auto segments = call.segments();
    return answer("call ", segments.empty() ? "" : segments.back(), calls);
  }

 private:
  static std::shared_ptr<const ColumnItems> shared(std::optional<ColumnItems> columns) {
    if (!columns) return nullptr;
    return std::make_shared<const ColumnItems>(std::move(*columns));
  }
  std::optional<ColumnItems> answer(
      std::string_view what, std::string_view name,
      const std::map<std::string, ColumnItems, std::less<>>& map) const {
    asked.push_back(std::string(what) + std::string(name));
    auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace typing_test
}  // namespace quilm::typing
