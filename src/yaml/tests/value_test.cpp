// The generic value tree: core-schema scalars, tags, order and repeated keys.
#include <gtest/gtest.h>

#include <cmath>

#include "yaml/record.hpp"

namespace quilm::yaml {
namespace {

// Reports a parse failure with the reader's message but returns a Null value, so the remaining
// cases still run.
Value read(std::string_view text) {
  Result<Value> r = read_text<Value>(text);
  EXPECT_TRUE(r) << r.error().message;
  return r ? r.value() : Value{};
}

TEST(GenericValue, ScalarsFollowTheCoreSchema) {
  struct Case {
    const char* text;
    Value want;
  };
  // Only the listed spellings resolve: "nULL" and "yes" stay text, a leading zero keeps "007"
  // text, quotes or !!str force text, and 2^64 overflows into a double.
  const Case cases[] = {
      {"~", Value{Null{}}},
      {"null", Value{Null{}}},
      {"NULL", Value{Null{}}},
      {"nULL", Value{std::string("nULL")}},
      {"True", Value{true}},
      {"yes", Value{std::string("yes")}},
      {"42", Value{Number{std::uint64_t{42}}}},
      {"-42", Value{Number{std::int64_t{-42}}}},
      {"0x1F", Value{Number{std::uint64_t{31}}}},
      {"0o17", Value{Number{std::uint64_t{15}}}},
      {"+7", Value{Number{std::uint64_t{7}}}},
      {"007", Value{std::string("007")}},
      {"1.5", Value{Number{1.5}}},
      {".5", Value{Number{0.5}}},
      {"1e3", Value{Number{1000.0}}},
      {"-.inf", Value{Number{-INFINITY}}},
      {"'42'", Value{std::string("42")}},
      {"\"true\"", Value{std::string("true")}},
      {"!!str 42", Value{std::string("42")}},
      {"!!int |-\n  42\n", Value{Number{std::uint64_t{42}}}},
      {"|\n  42\n", Value{std::string("42\n")}},
      {"18446744073709551616", Value{Number{18446744073709551616.0}}},
  };
  // The case's text is streamed so a failure names its input.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
}

TEST(GenericValue, MappingsKeepOrderAndTags) {
  // "b" before "a" shows document order is kept, and "? [k]" gives a sequence key.
  Value v = read("b: 1\na: [x, !mark y]\n? [k]\n: v\n");
  const Value::Mapping* m = v.as_mapping();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ(*m->keys[0].as_string(), "b");
  const Value* a = v.find("a");
  ASSERT_NE(a, nullptr);
  const TaggedValue* tagged = (*a->as_sequence())[1].as_tagged();
  ASSERT_NE(tagged, nullptr);
  EXPECT_EQ(tagged->tag, "!mark");
  EXPECT_EQ(*tagged->value, Value{std::string("y")});
  EXPECT_NE(m->keys[2].as_sequence(), nullptr);

  // A tag on the top mapping wraps the whole tree, so find must go through the tagged value.
  Value top = read("!config\nmodel_paths: x\n");
  ASSERT_NE(top.as_tagged(), nullptr);
  EXPECT_NE(top.as_tagged()->value->find("model_paths"), nullptr);
}

TEST(GenericValue, ARepeatedKeyFails) {
  // The message is prefixed with the enclosing key and points at the second "x".
  Result<Value> r = read_text<Value>("a: 1\nb:\n  x: 1\n  x: 2\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "b: duplicate entry with key \"x\" at line 3 column 3");
  // Sequence keys are compared by content, not by position.
  EXPECT_FALSE(read_text<Value>("{[1]: a, [1]: b}"));
  // A number, a quoted text and a float are three distinct keys.
  EXPECT_TRUE(read_text<Value>("{1: a, '1': b, 1.0: c}"));
}

}  // namespace
}  // namespace quilm::yaml
