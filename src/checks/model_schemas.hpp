// What a model file produces and needs once other files are taken into account: its columns with
// inferred types (`typed_model_schema`), its columns with every `*` expanded through the models it
// names (`resolved_model_schema`), the columns it uses of each model or source it reads
// (`model_input_constraints`), the model seen as a function from its inputs to its outputs
// (`model_function_type`), and the columns visible while editing its query (`available_columns`).
// Each is a query keyed by the file and the workspace.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "typing/expr_type.hpp"
#include "typing/scope_maps.hpp"
#include "typing/type_context.hpp"
#include "db/database.hpp"
#include "db/model_schema.hpp"
#include "parser/parse.hpp"

namespace quilm::checks {

using db::AvailableColumnsArgs;
using db::Column;
using db::Database;
using db::DatabaseQuery;
using db::ModelFunctionTypeArgs;
using db::ModelInputConstraintsArgs;
using db::ModelSchema;
using db::ResolvedModelSchemaArgs;
using db::SourceFile;
using db::StarItem;
using db::TypedModelSchemaArgs;
using db::Workspace;
using typing::ExprType;
using typing::OrderedMap;
using typing::TypeContext;

// Indices into a short list, each kept in as few bytes as the largest one set so far needs (one,
// two or four): a generated select list's millions of columns mostly share a handful of types,
// and four bytes each were 20 MB on a 20 MB list. Widening rewrites the entries, at most twice.
class TypeIndices {
 public:
  // `count` entries, all 0, one byte each.
  void reset(std::size_t count) {
    bytes_.assign(count, std::byte{0});
    width_ = 1;
  }
  std::size_t size() const { return bytes_.size() / width_; }
  std::uint32_t operator[](std::size_t i) const {
    const std::byte* at = bytes_.data() + i * width_;
    if (width_ == 1) return std::to_integer<std::uint32_t>(*at);
    if (width_ == 2) return load<std::uint16_t>(at);
    return load<std::uint32_t>(at);
  }
  void set(std::size_t i, std::uint32_t value) {
    const std::size_t needed = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
    if (needed > width_) widen(needed);
    std::byte* at = bytes_.data() + i * width_;
    if (width_ == 1) *at = static_cast<std::byte>(value);
    else if (width_ == 2) store(at, static_cast<std::uint16_t>(value));
    else store(at, value);
  }
  friend bool operator==(const TypeIndices& a, const TypeIndices& b) {
    if (a.width_ == b.width_) return a.bytes_ == b.bytes_;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  template <class T>
  static T load(const std::byte* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  template <class T>
  static void store(std::byte* at, T v) {
    std::memcpy(at, &v, sizeof v);
  }
  void widen(std::size_t width) {
    TypeIndices wider;
    wider.width_ = width;
    wider.bytes_.assign(size() * width, std::byte{0});
    for (std::size_t i = 0; i < size(); ++i) wider.set(i, (*this)[i]);
    *this = std::move(wider);
  }

  std::vector<std::byte> bytes_;
  std::size_t width_ = 1;
};

// A model's own columns with their types. The columns are those of its model_schema, shared, not
// copied: a generated model may have millions, and each query that passes them on would copy them.
// Beside them, the columns its scope stars stand for, found in the file's scope.
struct TypedSchema {
  std::shared_ptr<const ModelSchema> untyped;  // never null
  // The columns' types: each distinct one once, and for each column of `untyped`, in its order,
  // the index of its own. A generated select list's millions of columns mostly share a few types.
  std::vector<std::optional<ExprType>> distinct_types;
  TypeIndices column_types;
  // The columns of the relations the scope stars stand for, and of the seeds and source tables
  // the stars over path tables that name no model stand for, in order (their range and item the
  // star's, their origin the relation), with their types; the relations whose columns cannot be
  // known, as stars left unexpanded.
  std::vector<Column> star_columns;
  std::vector<std::optional<ExprType>> star_types;  // one per star column
  std::vector<StarItem> unexpanded;

  const std::vector<Column>& columns() const { return untyped->columns; }
  const std::vector<StarItem>& stars() const { return untyped->stars; }
  // The type of the i-th column (absent when it has none).
  const std::optional<ExprType>& type(std::size_t i) const {
    return distinct_types[column_types[i]];
  }
  // Compares contents, so an equal schema computed again still cuts off its readers.
  friend bool operator==(const TypedSchema& a, const TypedSchema& b) {
    return (a.untyped == b.untyped || *a.untyped == *b.untyped) && a.distinct_types == b.distinct_types &&
           a.column_types == b.column_types &&
           a.star_columns == b.star_columns && a.star_types == b.star_types &&
           a.unexpanded == b.unexpanded;
  }
};

// One column of a resolved schema: a column of some model's typed schema, with its type, both kept
// alive by the resolved schema that lists it.
struct ResolvedColumn {
  const Column* column = nullptr;
  const std::optional<ExprType>* ty = nullptr;

  std::string_view name() const { return column->name(); }
  const std::optional<ExprType>& type() const { return *ty; }
  friend bool operator==(const ResolvedColumn& a, const ResolvedColumn& b) {
    return (a.column == b.column || *a.column == *b.column) && (a.ty == b.ty || *a.ty == *b.ty);
  }
};

// Walks a list by position, each element read through the list's operator[]: for lists whose
// elements lie in chunks, or are made when read (`Reference` a value then).
template <class List, class Reference>
class PositionIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::remove_cvref_t<Reference>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Reference;
  PositionIterator() = default;
  PositionIterator(const List* list, std::size_t at) : list_(list), at_(at) {}
  Reference operator*() const { return (*list_)[at_]; }
  PositionIterator& operator++() {
    ++at_;
    return *this;
  }
  PositionIterator operator++(int) {
    PositionIterator was = *this;
    ++at_;
    return was;
  }
  friend bool operator==(const PositionIterator& a, const PositionIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const List* list_ = nullptr;
  std::size_t at_ = 0;
};

// A resolved schema's columns: the ones its stars were expanded to, listed, then the model's own
// ones, read from its typed schema where they lie (a generated model has millions of them, and
// a record each was as much again as the typed schema's own columns).
class ResolvedColumns {
 public:
  using const_iterator = PositionIterator<ResolvedColumns, ResolvedColumn>;

  std::size_t size() const { return expanded_.size() + (own_ ? own_->columns().size() : 0); }
  bool empty() const { return size() == 0; }
  ResolvedColumn operator[](std::size_t i) const {
    if (i < expanded_.size()) return expanded_[i];
    i -= expanded_.size();
    return {&own_->columns()[i], &own_->type(i)};
  }
  // The name alone, without finding the type.
  std::string_view name(std::size_t i) const {
    return i < expanded_.size() ? expanded_[i].name()
                                : own_->columns()[i - expanded_.size()].name();
  }
  ResolvedColumn back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // An expanded column, before the model's own ones are added.
  void push_back(const ResolvedColumn& column) { expanded_.push_back(column); }
  // The model's own columns, after every expanded one: the typed schema must outlive this list.
  void add_own(const TypedSchema* typed) { own_ = typed; }

  friend bool operator==(const ResolvedColumns& a, const ResolvedColumns& b) {
    const std::size_t n = a.size();
    if (b.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  std::vector<ResolvedColumn> expanded_;
  const TypedSchema* own_ = nullptr;
};

// A model's columns after its `*` items are expanded through the models they name.
struct ResolvedSchema {
  ResolvedColumns columns;  // the expanded columns first, then the model's own ones
  std::vector<StarItem> unresolved;     // stars whose table names no model, along the whole chain
  // No `*` anywhere in the chain was left unexpanded, and no parse error cut the model's text.
  bool complete = true;
  // What `columns` point into: the model's typed schema and the upstream resolved schemas whose
  // columns were taken. No part of the value: equality compares the columns themselves.
  std::vector<std::shared_ptr<const void>> owners;
  friend bool operator==(const ResolvedSchema& a, const ResolvedSchema& b) {
    return a.columns == b.columns && a.unresolved == b.unresolved && a.complete == b.complete;
  }
};

// The columns in view while editing a model: the columns of each schema, in order.
struct AvailableColumns {
  std::vector<std::shared_ptr<const ModelSchema>> schemas;  // the model's own, then its inputs'
  friend bool operator==(const AvailableColumns& a, const AvailableColumns& b) {
    return std::equal(a.schemas.begin(), a.schemas.end(), b.schemas.begin(), b.schemas.end(),
                      [](const auto& x, const auto& y) { return x == y || *x == *y; });
  }
};

// Spans in order, appended one by one: each as the distance of its start from the start before
// it and its length, in one to five bytes each (most take two: a reference a few bytes after the
// one before), in chunks: a generated list may read one column a million times, eight bytes a
// span were most of what its requirements held, and one array grown by doubling holds its old and
// its new copy at once.
class SpanList {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;  // bytes

  void push_back(parser::TextSpan span);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Reads the spans in order, each decoded from the one before.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = parser::TextSpan;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = parser::TextSpan;
    Iterator() = default;
    Iterator(const SpanList* list, std::size_t at) : list_(list), at_(at) { read(); }
    parser::TextSpan operator*() const { return span_; }
    Iterator& operator++() {
      ++at_;
      read();
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    void read();
    const SpanList* list_ = nullptr;
    std::size_t at_ = 0;      // the span's place in the list
    std::size_t chunk_ = 0;   // where the next span's bytes lie
    std::size_t offset_ = 0;
    parser::TextSpan span_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size_}; }

  friend bool operator==(const SpanList&, const SpanList&) = default;

 private:
  // A span's two numbers take at most this many bytes; a chunk with less room left is closed.
  static constexpr std::size_t kMaxSpanBytes = 10;
  std::vector<std::vector<std::uint8_t>> chunks_;
  std::size_t size_ = 0;
  std::uint32_t last_start_ = 0;
};

// A use of a column whose position expects a type: each is checked against the column's type.
struct ExpectedUse {
  parser::TextSpan span;
  ExprType expected;
  friend bool operator==(const ExpectedUse&, const ExpectedUse&) = default;
};

// One column a model uses of one of its inputs.
struct ColumnRequirement {
  SpanList spans;  // every reference, in visiting order
  std::optional<ExprType> ty;           // the first type known for the column
  std::vector<ExpectedUse> expected;    // the references that expect a type, in visiting order
  friend bool operator==(const ColumnRequirement&, const ColumnRequirement&) = default;
};

// One input of a model (a model or source named by a dotted path in FROM or JOIN) with the columns
// the model uses of it, in the order of their first use.
struct InputConstraint {
  std::string name;               // the last segment of the input's path
  std::vector<std::string> path;  // the input's whole path (segments after `quilm`)
  OrderedMap<ColumnRequirement> columns;
  friend bool operator==(const InputConstraint&, const InputConstraint&) = default;
};

struct FunctionTypeInput {
  std::string name;
  std::vector<std::pair<std::string, std::optional<ExprType>>> columns;  // sorted by name
  friend bool operator==(const FunctionTypeInput&, const FunctionTypeInput&) = default;
};

// A model as a function from its inputs to its typed outputs.
struct ModelFunctionType {
  std::string name;                       // the file stem (decoded leniently), or empty
  std::vector<FunctionTypeInput> inputs;  // sorted by name
  std::vector<std::pair<std::string, std::optional<ExprType>>> outputs;  // column order
  bool open = false;  // the typed schema still holds `*` items
  friend bool operator==(const ModelFunctionType&, const ModelFunctionType&) = default;
};

// ---- Query declarations ----

// The file's model_schema with each column typed in the file's type_context, as select_output_types
// types its select item. A file without a query gives its model_schema without types. On a cycle of
// models reading each other it starts from the empty schema.
struct TypedModelSchemaQuery : DatabaseQuery<TypedModelSchemaArgs, TypedSchema> {
  static constexpr std::string_view name = "typed_model_schema";
  static Value compute(const Database& db, TypedModelSchemaArgs args);
  static Value cycle_initial(const Database&, TypedModelSchemaArgs) {
    return TypedSchema{std::make_shared<const ModelSchema>(), {}, {}, {}, {}, {}};
  }
};

// What TypedModelSchemaQuery computes, typed in `scope`: the file's relation scope, or its type
// context, which adds only functions, looked up only for the calls that put them in the relation
// scope too. For a check that holds the type context already and reads its own file's types: it
// builds no second scope on every edit of the file.
TypedSchema typed_schema_in(const Database& db, SourceFile file, Workspace workspace,
                            const TypeContext& scope);

// The typed schema with each star replaced by the resolved columns of the model its table's path
// names (`resolve_model_path`), except the columns the star excepts, then by its star columns;
// the stars the typed schema left unexpanded are kept in `unresolved`. On a
// cycle it starts from the empty, complete schema.
struct ResolvedModelSchemaQuery : DatabaseQuery<ResolvedModelSchemaArgs, ResolvedSchema> {
  static constexpr std::string_view name = "resolved_model_schema";
  static Value compute(const Database& db, ResolvedModelSchemaArgs args);
  static Value cycle_initial(const Database&, ResolvedModelSchemaArgs) { return ResolvedSchema(); }
};

// The columns the query's own clauses use of each input it names by a dotted path in FROM or JOIN,
// in the order of first use: a qualified reference counts for the input its qualifier (an alias
// resolved) names, an unqualified one only while a single input is in scope; `*` never counts.
// The type of a use is the one its position expects, else the scope's type of the column.
struct ModelInputConstraintsQuery
    : DatabaseQuery<ModelInputConstraintsArgs, std::vector<InputConstraint>> {
  static constexpr std::string_view name = "model_input_constraints";
  static Value compute(const Database& db, ModelInputConstraintsArgs args);
};

struct ModelFunctionTypeQuery : DatabaseQuery<ModelFunctionTypeArgs, ModelFunctionType> {
  static constexpr std::string_view name = "model_function_type";
  static Value compute(const Database& db, ModelFunctionTypeArgs args);
};

// The model's own columns, then, for each table of its FROM clause (joins not included) whose path
// starts with `models`, the untyped columns of the model_schema of the model the path names.
struct AvailableColumnsQuery : DatabaseQuery<AvailableColumnsArgs, AvailableColumns> {
  static constexpr std::string_view name = "available_columns";
  static Value compute(const Database& db, AvailableColumnsArgs args);
};

// Lets go of the file's model_schema and of the typed, resolved and available schemas made of it
// in `workspace`, before the file's new text is analysed. A generated model's columns take
// hundreds of megabytes a schema, and a memo keeps its old value to compare the next one with:
// the old schemas would live beside the new text's tree and the new schemas. Without the old
// values nothing compares equal: the model's readers are checked again. What the readers hold of
// its columns goes too: their answers for its name or path and the type contexts that registered
// them (the recently used relation scopes as well: made again when next read). The old values are
// appended to `released`, for the caller to destroy off the path of the edit.
void forget_schemas(Database& db, SourceFile file, Workspace workspace,
                    std::vector<std::shared_ptr<const void>>& released);

// The model_schema of each model a table of the file's FROM clause (joins not included) names by a
// path starting with `models`, in order: the inputs' part of `available_columns`.
std::vector<std::shared_ptr<const ModelSchema>> input_model_schemas(const Database& db,
                                                                    SourceFile file,
                                                                    Workspace workspace);

// The same models' resolved schemas: their columns with their stars expanded.
std::vector<std::shared_ptr<const ResolvedSchema>> input_resolved_schemas(const Database& db,
                                                                          SourceFile file,
                                                                          Workspace workspace);

// ---- Calls ----

inline std::shared_ptr<const TypedSchema> typed_model_schema(const Database& db, SourceFile file,
                                                             Workspace workspace) {
  return inc::fetch<TypedModelSchemaQuery>(db, db.intern<TypedModelSchemaArgs>(file, workspace));
}
inline std::shared_ptr<const ResolvedSchema> resolved_model_schema(const Database& db,
                                                                   SourceFile file,
                                                                   Workspace workspace) {
  return inc::fetch<ResolvedModelSchemaQuery>(db,
                                              db.intern<ResolvedModelSchemaArgs>(file, workspace));
}
inline std::shared_ptr<const std::vector<InputConstraint>> model_input_constraints(
    const Database& db, SourceFile file, Workspace workspace) {
  return inc::fetch<ModelInputConstraintsQuery>(
      db, db.intern<ModelInputConstraintsArgs>(file, workspace));
}
inline std::shared_ptr<const ModelFunctionType> model_function_type(const Database& db,
                                                                    SourceFile file,
                                                                    Workspace workspace) {
  return inc::fetch<ModelFunctionTypeQuery>(db, db.intern<ModelFunctionTypeArgs>(file, workspace));
}
inline std::shared_ptr<const AvailableColumns> available_columns(const Database& db,
                                                                 SourceFile file,
                                                                 Workspace workspace) {
  return inc::fetch<AvailableColumnsQuery>(db, db.intern<AvailableColumnsArgs>(file, workspace));
}

}  // namespace quilm::checks
