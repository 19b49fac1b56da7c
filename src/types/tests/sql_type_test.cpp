/*
 * Checks SqlType's SQL rendering, its two comparisons (== and equivalent), canonicalisation, deep
 * copying and kind ordinals. Most tests are tables: each row pairs a built type with its expected
 * text or comparison results, and a loop asserts every row. The small helpers build the Integer,
 * Text and Struct values that many rows reuse. Rendering is checked through both to_sql_string and
 * operator<<, and each comparison is checked in both argument orders.
 */
#include "types/sql_type.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quilm::types {
namespace {

SqlType integer_type() { return SqlType::Integer{}; }
SqlType text_type() { return SqlType::Text{}; }
// Takes the fields by value so a braced list of {name, type} pairs can build a struct inline in a
// table row.
SqlType field_struct(std::vector<StructField> fields) {
  return SqlType::struct_of(std::move(fields));
}

TEST(SqlTypeText, EveryVariantAndNesting) {
  struct Case {
    SqlType type;
    std::string text;
  };
  // Scale 0 renders without a scale (DECIMAL(10)). varchar() with no length renders bare, while
  // varchar(0) keeps its zero. Array suffixes follow the whole element, so an array of arrays of a
  // struct renders as STRUCT(a INTEGER)[][].
  const std::vector<Case> cases = {
      {SqlType::Boolean{}, "BOOLEAN"},
      {SqlType::SmallInt{}, "SMALLINT"},
      {integer_type(), "INTEGER"},
      {SqlType::BigInt{}, "BIGINT"},
      {SqlType::Float{}, "FLOAT"},
      {SqlType::Double{}, "DOUBLE"},
      {SqlType::decimal(10, 0), "DECIMAL(10)"},
      {SqlType::decimal(10, 3), "DECIMAL(10,3)"},
      {SqlType::varchar(), "VARCHAR"},
      {SqlType::varchar(0), "VARCHAR(0)"},
      {SqlType::varchar(4294967295u), "VARCHAR(4294967295)"},
      {SqlType::character(1), "CHAR(1)"},
      {text_type(), "TEXT"},
      {SqlType::Blob{}, "BLOB"},
      {SqlType::Date{}, "DATE"},
      {SqlType::Time{}, "TIME"},
      {SqlType::timestamp(false), "TIMESTAMP"},
      {SqlType::timestamp(true), "TIMESTAMP WITH TIME ZONE"},
      {SqlType::Interval{}, "INTERVAL"},
      {SqlType::Null{}, "NULL"},
      {SqlType::Unknown{}, "UNKNOWN"},
      {SqlType::array_of(integer_type()), "INTEGER[]"},
      {SqlType::array_of(SqlType::array_of(text_type())), "TEXT[][]"},
      {field_struct({{"a", integer_type()}, {"b", SqlType::array_of(SqlType::varchar(10))}}),
       "STRUCT(a INTEGER, b VARCHAR(10)[])"},
      {field_struct({}), "STRUCT()"},
      {SqlType::map_of(SqlType::varchar(), field_struct({{"x", SqlType::Double{}}})),
       "MAP(VARCHAR, STRUCT(x DOUBLE))"},
      {SqlType::array_of(SqlType::array_of(field_struct({{"a", integer_type()}}))),
       "STRUCT(a INTEGER)[][]"},
  };
  // The method and the stream operator must produce identical text for every row.
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.to_sql_string(), c.text);
    std::ostringstream out;
    out << c.type;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(SqlTypeCompare, EqualityVersusEquivalence) {
  struct Case {
    SqlType a, b;
    bool equal, equivalent;
  };
  // Text and unbounded varchar are equivalent but not equal, also inside arrays, struct fields and
  // map parts. A length on varchar, a different field order, a different field-name case or an
  // extra duplicate field each breaks equivalence as well.
  const std::vector<Case> cases = {
      {text_type(), SqlType::varchar(), false, true},
      {text_type(), SqlType::varchar(10), false, false},
      {SqlType::array_of(text_type()), SqlType::array_of(SqlType::varchar()), false, true},
      {field_struct({{"a", text_type()}}), field_struct({{"a", SqlType::varchar()}}), false, true},
      {SqlType::map_of(text_type(), text_type()),
       SqlType::map_of(SqlType::varchar(), SqlType::varchar()), false, true},
      {field_struct({{"a", integer_type()}, {"b", text_type()}}),
       field_struct({{"b", text_type()}, {"a", integer_type()}}), false, false},
      {field_struct({{"a", integer_type()}}), field_struct({{"A", integer_type()}}), false, false},
      {field_struct({{"a", integer_type()}}),
       field_struct({{"a", integer_type()}, {"a", integer_type()}}), false, false},
      {SqlType::character(1), SqlType::character(2), false, false},
      {SqlType::character(1), text_type(), false, false},
      {SqlType::decimal(18, 0), SqlType::decimal(18, 2), false, false},
      {SqlType::varchar(), SqlType::varchar(0), false, false},
      {SqlType::timestamp(true), SqlType::timestamp(false), false, false},
      {SqlType::Null{}, SqlType::Null{}, true, true},
      {SqlType::Unknown{}, SqlType::Unknown{}, true, true},
      {SqlType::Null{}, SqlType::Unknown{}, false, false},
      {SqlType::array_of(SqlType::map_of(integer_type(), text_type())),
       SqlType::array_of(SqlType::map_of(integer_type(), text_type())), true, true},
  };
  for (const auto& c : cases) {
    // Labels any failure with both renderings so the failing row can be found in the table.
    SCOPED_TRACE(c.a.to_sql_string() + " vs " + c.b.to_sql_string());
    // Both orders are asserted, so == and equivalent must give the same answer whichever side is
    // the receiver.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a.equivalent(c.b), c.equivalent);
    EXPECT_EQ(c.b.equivalent(c.a), c.equivalent);
  }
}

TEST(SqlTypeCanonical, ReplacesTextAtEveryDepthOnly) {
  SqlType nested = field_struct({{"Name", text_type()},
                                 {"tags", SqlType::array_of(text_type())},
                                 {"m", SqlType::map_of(text_type(), SqlType::character(3))},
                                 {"v", SqlType::varchar(5)}});
  // Only Text is replaced: CHAR(3) and VARCHAR(5) keep their lengths, and the field name Name
  // keeps its case.
  EXPECT_EQ(nested.canonicalize().to_sql_string(),
            "STRUCT(Name VARCHAR, tags VARCHAR[], m MAP(VARCHAR, CHAR(3)), v VARCHAR(5))");
}

TEST(SqlTypeCopy, IsDeepAndIndependent) {
  SqlType original = SqlType::array_of(field_struct({{"a", integer_type()}}));
  SqlType copy = original;
  // Reaches through the Array's element pointer into its Struct alternative. std::get throws
  // bad_variant_access if either alternative differs, which would fail the test.
  auto& inner = std::get<SqlType::Struct>(std::get<SqlType::Array>(copy.value).element->value);
  inner.fields[0].name = "changed";
  // The original still shows the old name, so the copy does not share the nested struct with it.
  EXPECT_EQ(original.to_sql_string(), "STRUCT(a INTEGER)[]");
  EXPECT_EQ(copy.to_sql_string(), "STRUCT(changed INTEGER)[]");
}

TEST(SqlTypeKind, OrdinalsFollowTheVariantOrder) {
  // Pins the numeric values kind() returns for Boolean (0), Decimal (6), Interval (14) and Unknown
  // (19).
  EXPECT_EQ(static_cast<int>(SqlType(SqlType::Boolean{}).kind()), 0);
  EXPECT_EQ(static_cast<int>(SqlType::decimal(1, 0).kind()), 6);
  EXPECT_EQ(static_cast<int>(SqlType(SqlType::Interval{}).kind()), 14);
  EXPECT_EQ(static_cast<int>(SqlType(SqlType::Unknown{}).kind()), 19);
}

}  // namespace
}  // namespace quilm::types
