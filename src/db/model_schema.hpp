// The output columns of a file's model as its own text gives them: one Column per named select
// item, one StarItem per pair of a `*` item and a table its FROM clause names by a dotted path,
// kept for expansion through the upstream models, and one ScopeStar per `*` item that stands for
// relations of the query's own (CTEs, derived tables, joined tables). Types are filled in and
// stars expanded by the typed and resolved schemas; this query looks at no other file and no
// project data.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/short_text.hpp"
#include "typing/expr_type.hpp"
#include "db/database.hpp"
#include "parser/ast.hpp"

namespace quilm::db {

using typing::ExprType;

// Where a column's values come from.
struct ColumnOrigin {
  // Anything but a bare column reference: a call, CASE, CAST, literal, arithmetic, ...
  struct Computed {
    friend bool operator==(const Computed&, const Computed&) = default;
  };
  // A bare column reference to the one path table in scope, or to the path table its qualifier
  // names; a column a star takes from a relation of the query's own.
  struct FromTable {
    ShortText table;   // the path table's name (last segment of its path), or the relation's
    ShortText column;  // the referenced column's own name, not the alias
    friend bool operator==(const FromTable&, const FromTable&) = default;
  };
  // A bare column reference while the FROM clause names no path table.
  struct Qualifier {
    ShortText name;  // the reference's qualifier, or "unknown" without one
    friend bool operator==(const Qualifier&, const Qualifier&) = default;
  };
  // A bare column reference that may come from several relations, or whose qualifier names a
  // relation that is no path table beside path tables; an item without an expression.
  struct NoOrigin {
    friend bool operator==(const NoOrigin&, const NoOrigin&) = default;
  };
  std::variant<Computed, FromTable, Qualifier, NoOrigin> value;
  friend bool operator==(const ColumnOrigin&, const ColumnOrigin&) = default;
};

// One output column of a model. A generated select list may hold millions, so it is kept in 32
// bytes: its name, its expression's text and its origin share two words (see ShortText) and a
// byte that says how they are packed, and the types are held apart (by the typed schema, or beside
// a function body's list). The packing is the same for equal contents, so comparing the packed
// form compares name, text, origin, range, item and aliased exactly.
struct Column {
  parser::TextSpan range;  // the select item, without its trailing trivia
  // Its select item's position among all the list's items (stars included): the typing of a
  // model's columns finds their items by it, without naming every item again. Unused (0) in a
  // function body's list.
  std::uint32_t item = 0;
  bool aliased = false;  // the item names its column with an alias: `name()` is that alias

  Column() = default;
  Column(std::string_view name, std::string_view expr_text, const ColumnOrigin& origin,
         parser::TextSpan range, std::uint32_t item = 0, bool aliased = false)
      : range(range), item(item), aliased(aliased) {
    pack(name, expr_text, origin);
  }

  // The alias, else the name derived from the expression.
  std::string_view name() const {
    switch (texts_kind()) {
      case kSameTexts:
      case kNoExpr: return texts_.view();
      case kNameEnds: {
        const Prefixed packed = read_prefixed(texts_.view());
        return packed.rest.substr(packed.rest.size() - packed.length);
      }
      default: {
        const Prefixed packed = read_prefixed(texts_.view());
        return packed.rest.substr(0, packed.length);
      }
    }
  }
  // The expression's text, inner trivia kept, trailing left out; empty without one.
  std::string_view expr_text() const {
    switch (texts_kind()) {
      case kSameTexts: return texts_.view();
      case kNoExpr: return {};
      case kNameEnds: return read_prefixed(texts_.view()).rest;
      default: {
        const Prefixed packed = read_prefixed(texts_.view());
        return packed.rest.substr(packed.length);
      }
    }
  }
  ColumnOrigin origin() const {
    switch (origin_kind()) {
      case kFromTable: {
        if (packing_ & kColumnIsName) return {ColumnOrigin::FromTable{origin_, name()}};
        const Prefixed packed = read_prefixed(origin_.view());
        return {ColumnOrigin::FromTable{packed.rest.substr(0, packed.length),
                                        packed.rest.substr(packed.length)}};
      }
      case kQualifier: return {ColumnOrigin::Qualifier{origin_}};
      case kNoOrigin: return {ColumnOrigin::NoOrigin{}};
      default: return {ColumnOrigin::Computed{}};
    }
  }
  std::optional<std::string_view> alias() const {
    return aliased ? std::optional<std::string_view>(name()) : std::nullopt;
  }

  void set_name(std::string_view name) { pack(name, expr_text(), origin()); }
  void set_expr_text(std::string_view text) { pack(name(), text, origin()); }
  void set_origin(const ColumnOrigin& origin) { pack(name(), expr_text(), origin); }

  friend bool operator==(const Column&, const Column&) = default;

 private:
  // How `texts_` holds the name and the expression's text (the low two bits of `packing_`).
  enum : std::uint8_t {
    kSameTexts = 0,  // both are `texts_`: a bare reference `id`
    kNoExpr = 1,     // the name is `texts_`, the text is empty: a star's column
    kNameEnds = 2,   // the name's length, then the text, which ends with the name: `t.id`
    kApart = 3,      // the name's length, the name, the text: `a + b AS total`
  };
  // The origin's alternative (the next two bits, its index in ColumnOrigin::value), and whether a
  // FromTable's column is the name (a bare reference unaliased), so that `origin_` holds only the
  // table; else the table's length, the table and the column.
  enum : std::uint8_t {
    kFromTable = 1,
    kQualifier = 2,
    kNoOrigin = 3,
    kOriginShift = 2,
    kColumnIsName = 1 << 4,
  };
  std::uint8_t texts_kind() const { return packing_ & 3; }
  std::uint8_t origin_kind() const { return (packing_ >> kOriginShift) & 3; }

  // A length in front of a text: one byte below 255, else 255 and the length's four bytes.
  struct Prefixed {
    std::size_t length;
    std::string_view rest;
  };
  static constexpr unsigned char kLongLength = 255;
  static Prefixed read_prefixed(std::string_view packed) {
    const auto first = static_cast<unsigned char>(packed[0]);
    if (first != kLongLength) return {first, packed.substr(1)};
    std::uint32_t length = 0;
    std::memcpy(&length, packed.data() + 1, sizeof length);
    return {length, packed.substr(1 + sizeof length)};
  }
  static ShortText with_prefix(std::size_t length, std::string_view first,
                               std::string_view second = {}) {
    char prefix[1 + sizeof(std::uint32_t)];
    std::size_t prefix_size = 1;
    if (length < kLongLength) {
      prefix[0] = static_cast<char>(length);
    } else {
      prefix[0] = static_cast<char>(kLongLength);
      const auto wide = static_cast<std::uint32_t>(length);
      std::memcpy(prefix + 1, &wide, sizeof wide);
      prefix_size += sizeof wide;
    }
    return ShortText::concat({std::string_view(prefix, prefix_size), first, second});
  }

  // The one packing of these contents. The arguments may view this column's own texts: the new
  // words are built before the old ones go.
  void pack(std::string_view name, std::string_view text, const ColumnOrigin& origin) {
    std::uint8_t packing = 0;
    ShortText texts;
    if (text == name) {
      texts = name;
    } else if (text.empty()) {
      packing = kNoExpr;
      texts = name;
    } else if (text.ends_with(name)) {
      packing = kNameEnds;
      texts = with_prefix(name.size(), text);
    } else {
      packing = kApart;
      texts = with_prefix(name.size(), name, text);
    }
    packing |= static_cast<std::uint8_t>(origin.value.index() << kOriginShift);
    ShortText where;
    if (const auto* from = std::get_if<ColumnOrigin::FromTable>(&origin.value)) {
      if (from->column == name) {
        packing |= kColumnIsName;
        where = from->table;
      } else {
        where = with_prefix(from->table.size(), from->table, from->column);
      }
    } else if (const auto* qualifier = std::get_if<ColumnOrigin::Qualifier>(&origin.value)) {
      where = qualifier->name;
    }
    texts_ = std::move(texts);
    origin_ = std::move(where);
    packing_ = packing;
  }

  std::uint8_t packing_ = 0;  // beside `aliased`, in the word `item` leaves
  ShortText texts_;
  ShortText origin_;  // a FromTable's table (and column), a Qualifier's name
};
static_assert(sizeof(Column) <= 32, "a column is kept small: a generated list holds millions");

// One `*` awaiting expansion through the table `source`.
struct StarItem {
  std::string source;               // a path table's name (last segment of its path)
  std::vector<std::string> except;  // the select's own column names: they win over upstream ones
  parser::TextSpan range;           // the `*` select item, without its trailing trivia
  std::vector<std::string> path;    // the table's whole path (segments after `quilm`)
  friend bool operator==(const StarItem&, const StarItem&) = default;
};

// One `*` that stands for relations of the query's own rather than for path tables of its FROM
// clause: `r.*` whose `r` names no path table, or `*` over a FROM clause that holds other items
// than path tables (CTEs, derived tables, plain names) or joins. Expanded in the file's scope by
// the typed schema; the path tables directly in FROM stay with the StarItems.
struct ScopeStar {
  std::optional<std::string> qualifier;  // r of r.*
  std::vector<std::string> except;       // as a StarItem's
  parser::TextSpan range;                // the `*` select item, without its trailing trivia
  std::uint32_t item = 0;                // its position among the list's items
  friend bool operator==(const ScopeStar&, const ScopeStar&) = default;
};

struct ModelSchema {
  std::vector<Column> columns;         // select-list order
  std::vector<StarItem> stars;         // select-list order, and FROM order within one `*`
  std::vector<ScopeStar> scope_stars;  // select-list order
  friend bool operator==(const ModelSchema&, const ModelSchema&) = default;
};

// A select item that makes a column of its model: no star, and a name (its alias, else its
// expression's output name), with its position among all the list's items.
struct NamedSelectItem {
  parser::SelectItem item;
  std::uint32_t position = 0;
  std::string_view name;  // a view of the tree's text
  std::optional<std::string_view> alias;
  std::optional<parser::Expression> expr;
};

// Calls `visit(const NamedSelectItem&)` for each item of `list` that makes a column, in order:
// the items model_schema lists, named as it names them, without building their columns (a
// generated list may hold millions of items); `star(const parser::SelectItem&, position)` for
// each star.
template <class Visit, class Star>
void for_each_select_item(const parser::SelectList& list, Visit&& visit, Star&& star) {
  std::uint32_t position = 0;
  for (const parser::SelectItem& item : list.items()) {
    const std::uint32_t at = position++;
    if (item.is_star()) {
      star(item, at);
      continue;
    }
    // The alias and the expression, each read once.
    std::optional<std::string_view> alias = item.alias();
    std::optional<parser::Expression> expr = item.first_expr();
    const std::optional<std::string_view> name = alias  ? alias
                                                 : expr ? expr->output_name()
                                                        : std::nullopt;
    if (!name) continue;
    visit(NamedSelectItem{item, at, *name, alias, std::move(expr)});
  }
}
template <class Visit>
void for_each_named_item(const parser::SelectList& list, Visit&& visit) {
  for_each_select_item(list, visit, [](const parser::SelectItem&, std::uint32_t) {});
}

// What a select item's origin is read against: the relations of the statement's FROM clause.
struct SelectTables {
  // The paths (segments after `quilm`) that the FROM clause's own items name by dotted paths, in
  // order (joined tables, plain names, subqueries and table functions do not count).
  std::vector<std::vector<std::string>> path_tables;
  // Every FROM and JOIN item that has a name, in order: what a qualifier may name.
  struct Relation {
    std::optional<std::string> alias;
    std::string name;               // a path's last segment, or the table name as written
    std::vector<std::string> path;  // a path table's segments after `quilm`; empty for others
  };
  std::vector<Relation> relations;
  std::size_t items = 0;  // FROM and JOIN items, named or not
};
SelectTables select_tables(const parser::SelectStmt& select);

// The column model_schema makes of `named`, whose statement's FROM clause holds `tables`.
Column named_item_column(const NamedSelectItem& named, const SelectTables& tables);

// Reads `parse_file` of the file alone, so editing one model never invalidates another's schema.
struct ModelSchemaQuery : DatabaseQuery<SourceFile, ModelSchema> {
  static constexpr std::string_view name = "model_schema";
  static Value compute(const Database& db, SourceFile file);
};

inline std::shared_ptr<const ModelSchema> model_schema(const Database& db, SourceFile file) {
  return inc::fetch<ModelSchemaQuery>(db, file);
}

}  // namespace quilm::db
