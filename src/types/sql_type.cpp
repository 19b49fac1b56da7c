/*
 * Implements SqlType's out-of-line members: SQL text through a recursive helper that appends into
 * one string, the canonical form that turns TEXT into VARCHAR without a length, equivalence built
 * on that form, and structural equality. Equality checks the variant index first, then compares
 * payloads per alternative, recursing through array elements, struct fields and map keys and
 * values. Equivalence tries structural equality first and canonicalizes both sides only when that
 * fails, so equal types never pay for the copies.
 */
#include "types/sql_type.hpp"

#include <utility>

#include "types/overload.hpp"

namespace quilm::types {

SqlType::SqlType(const SqlType&) = default;
SqlType::SqlType(SqlType&&) noexcept = default;
SqlType& SqlType::operator=(const SqlType&) = default;
SqlType& SqlType::operator=(SqlType&&) noexcept = default;
SqlType::~SqlType() = default;

namespace {

// Appends instead of returning so nested types write into the same buffer with no temporary
// strings per level; an array of DECIMAL(10,2) comes out as "DECIMAL(10,2)[]".
void append_sql(std::string& out, const SqlType& type) {
  std::visit(Overload{
                 [&](const SqlType::Boolean&) { out += "BOOLEAN"; },
                 [&](const SqlType::SmallInt&) { out += "SMALLINT"; },
                 [&](const SqlType::Integer&) { out += "INTEGER"; },
                 [&](const SqlType::BigInt&) { out += "BIGINT"; },
                 [&](const SqlType::Float&) { out += "FLOAT"; },
                 [&](const SqlType::Double&) { out += "DOUBLE"; },
                 [&](const SqlType::Decimal& d) {
                   out += "DECIMAL(";
                   out += std::to_string(d.precision);
                   // A zero scale is left out: precision 18 and scale 0 print "DECIMAL(18)", while
                   // 10 and 2 print "DECIMAL(10,2)".
                   if (d.scale != 0) {
                     out += ',';
                     out += std::to_string(d.scale);
                   }
                   out += ')';
                 },
                 [&](const SqlType::Varchar& v) {
                   out += "VARCHAR";
                   // The test is whether a length is present, not whether it is nonzero, so no
                   // length prints bare "VARCHAR" and a length of 0 still prints "VARCHAR(0)".
                   if (v.length) {
                     out += '(';
                     out += std::to_string(*v.length);
                     out += ')';
                   }
                 },
                 [&](const SqlType::Char& c) { out += "CHAR(" + std::to_string(c.length) + ")"; },
                 [&](const SqlType::Text&) { out += "TEXT"; },
                 [&](const SqlType::Blob&) { out += "BLOB"; },
                 [&](const SqlType::Date&) { out += "DATE"; },
                 [&](const SqlType::Time&) { out += "TIME"; },
                 [&](const SqlType::Timestamp& t) {
                   out += t.with_time_zone ? "TIMESTAMP WITH TIME ZONE" : "TIMESTAMP";
                 },
                 [&](const SqlType::Interval&) { out += "INTERVAL"; },
                 [&](const SqlType::Array& a) {
                   // The element is written before the suffix, so an array of arrays of INTEGER
                   // reads "INTEGER[][]".
                   append_sql(out, *a.element);
                   out += "[]";
                 },
                 [&](const SqlType::Struct& s) {
                   out += "STRUCT(";
                   // Fields go out in stored order as "name type" joined by ", ", names unquoted;
                   // a struct with no fields prints "STRUCT()".
                   for (std::size_t i = 0; i < s.fields.size(); ++i) {
                     if (i > 0) out += ", ";
                     out += s.fields[i].name;
                     out += ' ';
                     append_sql(out, s.fields[i].type);
                   }
                   out += ')';
                 },
                 [&](const SqlType::Map& m) {
                   out += "MAP(";
                   append_sql(out, *m.key);
                   out += ", ";
                   append_sql(out, *m.value);
                   out += ')';
                 },
                 [&](const SqlType::Null&) { out += "NULL"; },
                 [&](const SqlType::Unknown&) { out += "UNKNOWN"; },
             },
             type.value);
}

}  // namespace

SqlType SqlType::array_of(SqlType element) { return Array{Box<SqlType>(std::move(element))}; }

SqlType SqlType::struct_of(std::vector<StructField> fields) { return Struct{std::move(fields)}; }

SqlType SqlType::map_of(SqlType key, SqlType value) {
  return Map{Box<SqlType>(std::move(key)), Box<SqlType>(std::move(value))};
}

std::string SqlType::to_sql_string() const {
  std::string out;
  append_sql(out, *this);
  return out;
}

// Only the TEXT leaf changes; arrays, structs and maps are rebuilt around canonicalized children,
// so TEXT nested anywhere is replaced, while VARCHAR(10) and every other leaf are copied
// unchanged.
SqlType SqlType::canonicalize() const {
  return std::visit(
      Overload{
          [](const Text&) -> SqlType { return Varchar{}; },
          [](const Array& a) -> SqlType { return array_of(a.element->canonicalize()); },
          [](const Struct& s) -> SqlType {
            std::vector<StructField> fields;
            fields.reserve(s.fields.size());
            for (const auto& f : s.fields) fields.push_back({f.name, f.type.canonicalize()});
            return struct_of(std::move(fields));
          },
          [](const Map& m) -> SqlType {
            return map_of(m.key->canonicalize(), m.value->canonicalize());
          },
          [this](const auto&) -> SqlType { return *this; },
      },
      value);
}

bool SqlType::equivalent(const SqlType& other) const {
  // TEXT and VARCHAR fail structural equality but both canonicalize to VARCHAR without a length,
  // so they are equivalent; TEXT and VARCHAR(5) stay apart because the length survives
  // canonicalization.
  return *this == other || canonicalize() == other.canonicalize();
}

bool operator==(const SqlType& a, const SqlType& b) {
  // With the indices already matched, each branch below can std::get the same alternative from b
  // without a check.
  if (a.value.index() != b.value.index()) return false;
  return std::visit(Overload{
                        [&](const SqlType::Decimal& x) {
                          const auto& y = std::get<SqlType::Decimal>(b.value);
                          return x.precision == y.precision && x.scale == y.scale;
                        },
                        [&](const SqlType::Varchar& x) {
                          return x.length == std::get<SqlType::Varchar>(b.value).length;
                        },
                        [&](const SqlType::Char& x) {
                          return x.length == std::get<SqlType::Char>(b.value).length;
                        },
                        [&](const SqlType::Timestamp& x) {
                          return x.with_time_zone ==
                                 std::get<SqlType::Timestamp>(b.value).with_time_zone;
                        },
                        [&](const SqlType::Array& x) {
                          return *x.element == *std::get<SqlType::Array>(b.value).element;
                        },
                        [&](const SqlType::Struct& x) {
                          // Compares fields pairwise through the StructField equality below, so
                          // both order and letter case of names count: the same fields in another
                          // order are unequal.
                          return x.fields == std::get<SqlType::Struct>(b.value).fields;
                        },
                        [&](const SqlType::Map& x) {
                          const auto& y = std::get<SqlType::Map>(b.value);
                          return *x.key == *y.key && *x.value == *y.value;
                        },
                        [](const auto&) { return true; },
                    },
                    a.value);
}

bool operator==(const StructField& a, const StructField& b) {
  return a.name == b.name && a.type == b.type;
}

std::ostream& operator<<(std::ostream& out, const SqlType& type) {
  return out << type.to_sql_string();
}

}  // namespace quilm::types
