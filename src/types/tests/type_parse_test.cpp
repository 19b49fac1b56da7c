/*
 * Tests parse_type_text and parse_type_upper, which turn SQL type text into a SqlType or a
 * TypeParseError. expect_all runs each table row through parse_type_text and compares the whole
 * result, error payload included, so an error's text must match exactly. PrintTo makes gtest show
 * a result as its type or its error alternative. The tables pin synonyms, parameter limits,
 * timestamp spellings, nested arrays, structs and maps, Unicode case mapping and white space. The
 * last two tests bound nesting depth and check that the reported scan count stays linear in the
 * text size.
 */
#include "types/type_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/overload.hpp"

namespace quilm::types {

// Readable failure output for the tables below.
void PrintTo(const TypeParseResult& r, std::ostream* out) {
  // A success prints the type through its stream operator. Otherwise the visit below prints the
  // error alternative's name and payload.
  if (r.ok()) {
    *out << "ok " << r.value();
    return;
  }
  // std::visit requires a branch for every TypeParseError alternative, so adding an alternative
  // means adding a branch here or this will not compile.
  std::visit(
      Overload{
          [&](const TypeParseError::Empty&) { *out << "Empty"; },
          [&](const TypeParseError::UnknownType& e) { *out << "UnknownType " << e.text; },
          [&](const TypeParseError::InvalidDecimal& e) {
            *out << "InvalidDecimal '" << e.arguments << "'";
          },
          [&](const TypeParseError::InvalidParameter& e) {
            *out << "InvalidParameter " << e.type_name << " '" << e.argument << "'";
          },
          [&](const TypeParseError::UnbalancedParentheses&) { *out << "UnbalancedParentheses"; },
          [&](const TypeParseError::InvalidStruct& e) { *out << "InvalidStruct " << e.message; },
          [&](const TypeParseError::InvalidMap& e) { *out << "InvalidMap " << e.message; },
          [&](const TypeParseError::NestingTooDeep&) { *out << "NestingTooDeep"; },
      },
      r.error().value);
}

namespace {

using E = TypeParseError;
// Wraps one error alternative into a TypeParseResult, so table rows can hold successes and
// failures side by side.
template <class Alt>
TypeParseResult err(Alt alt) {
  return TypeParseError{std::move(alt)};
}
SqlType arr(SqlType t) { return SqlType::array_of(std::move(t)); }

struct Case {
  std::string text;
  // Rows that give a plain SqlType rely on TypeParseResult converting from it. Error rows go
  // through err.
  TypeParseResult expected;
};

void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The brackets make leading and trailing white space in the input visible in failure output.
    SCOPED_TRACE("type text: [" + c.text + "]");
    EXPECT_EQ(parse_type_text(c.text), c.expected);
  }
}

TEST(ParseTypeText, BaseNamesAndSynonyms) {
  // Names are matched after trimming and upper-casing, and an unknown name is reported in that
  // form: "integer not null" fails as INTEGER NOT NULL. NULL and UNKNOWN are rejected as names
  // even though SqlType has those alternatives. Text that is empty or only white space gives Empty
  // rather than UnknownType.
  expect_all({
      {"bool", SqlType::Boolean{}},
      {"Boolean", SqlType::Boolean{}},
      {"int1", SqlType::SmallInt{}},
      {"tinyint", SqlType::SmallInt{}},
      {"int2", SqlType::SmallInt{}},
      {"int", SqlType::Integer{}},
      {"int4", SqlType::Integer{}},
      {"  integer \t", SqlType::Integer{}},
      {"int8", SqlType::BigInt{}},
      {"int16", SqlType::BigInt{}},
      {"long", SqlType::BigInt{}},
      {"hugeint", SqlType::BigInt{}},
      {"real", SqlType::Float{}},
      {"float4", SqlType::Float{}},
      {"float", SqlType::Float{}},
      {"float8", SqlType::Double{}},
      {"double", SqlType::Double{}},
      {"double precision", SqlType::Double{}},
      {"decimal", SqlType::decimal(18, 0)},
      {"numeric", SqlType::decimal(18, 0)},
      {"text", SqlType::varchar()},
      {"string", SqlType::varchar()},
      {"varchar", SqlType::varchar()},
      {"char", SqlType::character(1)},
      {"character", SqlType::character(1)},
      {"date", SqlType::Date{}},
      {"time", SqlType::Time{}},
      {"interval", SqlType::Interval{}},
      {"blob", SqlType::Blob{}},
      {"bytea", SqlType::Blob{}},
      {"binary", SqlType::Blob{}},
      {"varbinary", SqlType::Blob{}},
      // Unicode white space around the text is trimmed too (no-break and ideographic space).
      {"\u00a0date\u3000", SqlType::Date{}},
      {"integer not null", err(E::UnknownType{"INTEGER NOT NULL"})},
      {"character varying", err(E::UnknownType{"CHARACTER VARYING"})},
      {"varying", err(E::UnknownType{"VARYING"})},
      {"dec", err(E::UnknownType{"DEC"})},
      {"null", err(E::UnknownType{"NULL"})},
      {"unknown", err(E::UnknownType{"UNKNOWN"})},
      {"", err(E::Empty{})},
      {"   ", err(E::Empty{})},
  });
}

TEST(ParseTypeText, ParameterisedForms) {
  // Float precision 24 gives Float and 25 gives Double. Decimal accepts 255 but rejects 256,
  // negative values, empty arguments and three arguments, and reports the raw upper-cased argument
  // text. A varchar length must fit in 32 bits, so 4294967295 passes and 4294967296 fails. After
  // decimal a trailing "not null" is accepted, but after integer it is not. int(11) fails as INT.
  expect_all({
      {"float(24)", SqlType::Float{}},
      {"float(25)", SqlType::Double{}},
      {"float(x)", err(E::InvalidParameter{"FLOAT", "X"})},
      {"decimal(10, 2)", SqlType::decimal(10, 2)},
      {"decimal(+10,2)", SqlType::decimal(10, 2)},
      {"dec(5)", SqlType::decimal(5, 0)},
      {"numeric(255,255)", SqlType::decimal(255, 255)},
      {"numeric(10,2) not null", SqlType::decimal(10, 2)},
      {"decimal(256)", err(E::InvalidDecimal{"256"})},
      {"decimal(-1)", err(E::InvalidDecimal{"-1"})},
      {"decimal()", err(E::InvalidDecimal{""})},
      {"decimal(+)", err(E::InvalidDecimal{"+"})},
      {"decimal(1,2,3)", err(E::InvalidDecimal{"1,2,3"})},
      {"decimal( 1 ,x)", err(E::InvalidDecimal{" 1 ,X"})},
      {"varchar(10)", SqlType::varchar(10)},
      {"string(0)", SqlType::varchar(0)},
      {"character varying(20)", SqlType::varchar(20)},
      {"varying(3)", SqlType::varchar(3)},
      {"varchar(4294967295)", SqlType::varchar(4294967295u)},
      {"varchar(4294967296)", err(E::InvalidParameter{"VARCHAR", "4294967296"})},
      {"string( a )", err(E::InvalidParameter{"VARCHAR", " A "})},
      {"char(3)", SqlType::character(3)},
      {"character(2)", SqlType::character(2)},
      {"character(-2)", err(E::InvalidParameter{"CHAR", "-2"})},
      {"time(3) with time zone", SqlType::Time{}},
      {"int(11)", err(E::UnknownType{"INT"})},
      {"double precision(10)", err(E::UnknownType{"DOUBLE PRECISION"})},
      {"(", err(E::UnbalancedParentheses{})},
      {"varchar(10", err(E::UnbalancedParentheses{})},
  });
}

TEST(ParseTypeText, Timestamps) {
  // Every with-zone spelling gives timestamp(true), and a precision in parentheses is dropped.
  // timestamptz itself takes no precision.
  expect_all({
      {"timestamp", SqlType::timestamp(false)},
      {"timestamp with time zone", SqlType::timestamp(true)},
      {"timestamp with timezone", SqlType::timestamp(true)},
      {"timestamptz", SqlType::timestamp(true)},
      {"timestamp(6) with time zone", SqlType::timestamp(true)},
      {"timestamp(6)  with timezone", SqlType::timestamp(true)},
      {"timestamp without time zone", SqlType::timestamp(false)},
      {"timestamp_ns", SqlType::timestamp(false)},
      {"timestamp(6)", SqlType::timestamp(false)},
      {"timestamptz(6)", err(E::UnknownType{"TIMESTAMPTZ"})},
  });
}

TEST(ParseTypeText, ArraysStructsAndMaps) {
  // Field names come out lower-cased, so "Name varchar, Age int" yields the fields name and age.
  SqlType name_age =
      SqlType::struct_of({{"name", SqlType::varchar()}, {"age", SqlType::Integer{}}});
  // Suffixes ([] and ARRAY) wrap from the inside out, so array(map(...))[] is an array of arrays.
  // Duplicate field names are kept in order. An empty map parameter reports Empty from parsing
  // that part. Trailing text after a struct or map closer is an InvalidStruct or InvalidMap error,
  // but after array(...) it is UnknownType.
  expect_all({
      {"int[]", arr(SqlType::Integer{})},
      {"int array", arr(SqlType::Integer{})},
      {"int array array", arr(arr(SqlType::Integer{}))},
      {"varchar(10)[][]", arr(arr(SqlType::varchar(10)))},
      {"array(int)", arr(SqlType::Integer{})},
      {"array (map(int, text))[]",
       arr(arr(SqlType::map_of(SqlType::Integer{}, SqlType::varchar())))},
      {"array(int) x", err(E::UnknownType{"ARRAY(INT) X"})},
      {"array(int", err(E::UnbalancedParentheses{})},
      {"array", err(E::UnknownType{"ARRAY"})},
      {"[]", err(E::Empty{})},
      {"struct(Name varchar, Age int)", name_age},
      {"STRUCT (name\tvarchar,age  int)", name_age},
      {"struct(a int, m map(int, varchar))",
       SqlType::struct_of({{"a", SqlType::Integer{}},
                           {"m", SqlType::map_of(SqlType::Integer{}, SqlType::varchar())}})},
      {"struct(a decimal(10,2), a int)",
       SqlType::struct_of({{"a", SqlType::decimal(10, 2)}, {"a", SqlType::Integer{}}})},
      {"struct(a struct(b int[]))[]",
       arr(SqlType::struct_of({{"a", SqlType::struct_of({{"b", arr(SqlType::Integer{})}})}}))},
      // Field names are lower-cased with the full Unicode mapping.
      {"struct(ÄPFEL int)", SqlType::struct_of({{"äpfel", SqlType::Integer{}}})},
      {"struct(a)", err(E::InvalidStruct{"field 'A' is missing a type"})},
      {"struct()", err(E::InvalidStruct{"empty field list"})},
      {"struct( )", err(E::InvalidStruct{"empty field list"})},
      {"struct(a int,)", err(E::InvalidStruct{"empty field"})},
      {"struct(a\u00a0int)", SqlType::struct_of({{"a", SqlType::Integer{}}})},
      {"struct(a int) x", err(E::InvalidStruct{"unexpected trailing characters: X"})},
      {"struct(a int", err(E::UnbalancedParentheses{})},
      {"struct(a foo)", err(E::UnknownType{"FOO"})},
      {"map(varchar, int)", SqlType::map_of(SqlType::varchar(), SqlType::Integer{})},
      {"map(int)", err(E::InvalidMap{"expected 2 type parameters, got 1"})},
      {"map(int, int, int)", err(E::InvalidMap{"expected 2 type parameters, got 3"})},
      {"map()", err(E::InvalidMap{"empty parameter list"})},
      {"map(int, )", err(E::Empty{})},
      {"map(int, int) y", err(E::InvalidMap{"unexpected trailing characters: Y"})},
      {"map(int, int", err(E::UnbalancedParentheses{})},
      // Fields split at commas outside parentheses and brackets alike; a stray closer lowers the
      // depth below the field level, and an opener raises it back.
      {"struct(a map(int, int), b struct(c int, d int)[])",
       SqlType::struct_of({{"a", SqlType::map_of(SqlType::Integer{}, SqlType::Integer{})},
                           {"b", arr(SqlType::struct_of(
                                     {{"c", SqlType::Integer{}}, {"d", SqlType::Integer{}}}))}})},
      {"struct(a int[, b int])", err(E::UnknownType{"INT[, B INT]"})},
      {"struct(a int], b [, c int)", err(E::UnknownType{"INT], B ["})},
      {"struct(a array(int]), c int)", err(E::UnknownType{"ARRAY(INT]), C INT"})},
      {"struct(a int(], b int)", err(E::UnbalancedParentheses{})},
      {"map(int], [int)", err(E::InvalidMap{"expected 2 type parameters, got 1"})},
      {"struct(a struct(b int, c int)", err(E::UnbalancedParentheses{})},
  });
}

TEST(ParseTypeText, UpperCasesWithFullUnicodeMapping) {
  // A character may map to several (ß to SS) or to an ASCII letter (long s to S).
  EXPECT_EQ(parse_type_text("bigint"), TypeParseResult(SqlType::BigInt{}));
  EXPECT_EQ(parse_type_text("ſtring"), TypeParseResult(SqlType::varchar()));  // long s -> S
  // The unknown-name error carries the mapped text, with ß expanded to SS.
  EXPECT_EQ(parse_type_text("straße"), TypeParseResult(err(E::UnknownType{"STRASSE"})));
}

TEST(ParseTypeUpper, DoesNotUpperCase) {
  // parse_type_upper expects text that is already upper-cased, so lower-case names fail, yet
  // struct field names are still lower-cased.
  EXPECT_EQ(parse_type_upper("INTEGER"), TypeParseResult(SqlType::Integer{}));
  EXPECT_EQ(parse_type_upper("integer"), TypeParseResult(err(E::UnknownType{"integer"})));
  EXPECT_EQ(parse_type_upper("STRUCT(Ab INT)"),
            TypeParseResult(SqlType::struct_of({{"ab", SqlType::Integer{}}})));
}

TEST(ParseTypeText, DeepNestingFailsInsteadOfOverflowing) {
  // 100000 levels, built three ways: ARRAY(...) wrappers, nested STRUCT fields and [] suffixes.
  const std::size_t deep = 100000;
  std::string arrays, structs, brackets = "int";
  for (std::size_t i = 0; i < deep; ++i) {
    arrays += "array(";
    structs += "struct(a ";
  }
  arrays += "int" + std::string(deep, ')');
  structs += "int" + std::string(deep, ')');
  for (std::size_t i = 0; i < deep; ++i) brackets += "[]";
  for (const auto* text : {&arrays, &structs, &brackets}) {
    // Each form must fail with NestingTooDeep instead of overflowing the stack.
    EXPECT_EQ(parse_type_text(*text), TypeParseResult(err(E::NestingTooDeep{})));
  }
  // Just inside the limit still parses.
  std::string ok = "int";
  // Exactly kMaxTypeNesting [] suffixes must still parse.
  for (std::size_t i = 0; i < kMaxTypeNesting; ++i) ok += "[]";
  auto parsed = parse_type_text(ok);
  ASSERT_TRUE(parsed.ok());
  // replace swaps the leading int for INTEGER, the rendering of the parsed base type, and keeps
  // the brackets, so int[][] becomes INTEGER[][].
  EXPECT_EQ(parsed.value().to_sql_string(), ok.replace(0, 3, "INTEGER"));
}

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// A reader that rescanned each level's text would step over about kMaxTypeNesting times the text.
TEST(ParseTypeUpper, WorkStaysLinearInTheTextHoweverDeepItNests) {
  // Every deep case below is expected to fail. Only the wide text is expected to parse.
  const std::size_t deep = 16000;
  // Many fields, each nested just within the limit: the whole text is read, and parses.
  std::string wide = "STRUCT(";
  // Each of the 100 fields nests 40 MAP(INT, ARRAY( pairs inside two structs. The text is long,
  // but no single path goes deeper than one field.
  for (int f = 0; f < 100; ++f) {
    wide += (f == 0 ? "F STRUCT(A " : ", F STRUCT(A ") + repeat("MAP(INT, ARRAY(", 40) + "INT" +
            repeat("))", 40) + ")";
  }
  wide += ")";
  struct Case {
    std::string name;
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"structs", repeat("STRUCT(A ", deep) + "INT" + std::string(deep, ')'), false},
      {"unclosed structs", repeat("STRUCT(A ", deep) + "INT", false},
      {"array forms", repeat("ARRAY(", deep) + "INT" + std::string(deep, ')'), false},
      {"maps", repeat("MAP(INT, ", deep) + "INT" + std::string(deep, ')'), false},
      {"map keys", repeat("MAP(", deep) + "INT" + repeat(", INT)", deep), false},
      {"brackets", "INT" + repeat("[]", deep), false},
      {"ARRAY suffixes", "INT" + repeat(" ARRAY", deep), false},
      {"fields inside brackets", repeat("STRUCT(A INT[", deep) + repeat(", B INT])", deep), false},
      {"wide and deep", wide, true},
  };
  for (const auto& c : cases) {
    std::size_t scanned = 0;
    // This overload also reports through scanned how many characters the parser stepped over.
    TypeParseResult result = parse_type_upper(c.text, scanned);
    EXPECT_EQ(result.ok(), c.parses) << c.name;
    // The bound of four times the text size applies to failing, unclosed and misbalanced texts
    // alike.
    EXPECT_LE(scanned, 4 * c.text.size()) << c.name;
    // Counting must not change the outcome: the result must equal that of the plain overload.
    EXPECT_EQ(result, parse_type_upper(c.text)) << c.name;
  }
}

}  // namespace
}  // namespace quilm::types
