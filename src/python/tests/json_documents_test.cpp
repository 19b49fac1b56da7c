// The JSON documents read and written for Python models: what a runner may print, the project
// context byte for byte, and the cache file's shape.
#include "python/json_documents.hpp"

#include "core/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quilm::python {
namespace {

using Outputs = std::vector<PythonModelOutput>;

TEST(ReadRunnerOutput, AcceptedForms) {
  const std::vector<std::pair<std::string, Outputs>> cases = {
      {"[]", {}},
      {" \n[ ]\n\n", {}},
      {R"([{"name":"a","sql":"SELECT 1"}])", {{"a", "SELECT 1"}}},
      {R"([{"sql":"SELECT 1","description":{"deep":[1,2]},"name":"a"}])", {{"a", "SELECT 1"}}},
      {R"([["a","SELECT 1"],{"name":"b","sql":"SELECT 2"}])",
       {{"a", "SELECT 1"}, {"b", "SELECT 2"}}},
      {R"([["multi.sql::orders","SELECT 1"]])", {{"multi.sql::orders", "SELECT 1"}}},
      {"[[\"caf\xC3\xA9\",\"SELECT '\\u00e9'\"]]\n", {{"caf\xC3\xA9", "SELECT '\xC3\xA9'"}}},
      // Bytes that are not UTF-8 are read as U+FFFD, and mark the model they lie in; a U+FFFD the
      // runner printed marks nothing.
      {"[[\"a\xFF\",\"\"]]", {{"a\xEF\xBF\xBD", "", false}}},
      {"[[\"a\",\"SELECT 1\"],{\"name\":\"b\",\"sql\":\"SELECT \xFF\"},[\"c\",\"\xEF\xBF\xBD\"]]",
       {{"a", "SELECT 1"}, {"b", "SELECT \xEF\xBF\xBD", false}, {"c", "\xEF\xBF\xBD"}}},
  };
  // ASSERT stops the case before `value()` is taken from a failed read, and it prints that read's
  // error.
  for (const auto& [text, expected] : cases) {
    auto read = read_runner_output(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read.value(), expected) << text;
  }
}

// Columns count from 1. In `[] x` the stray `x` is column 4; in `[["a","b"],["c"]]` model 1
// (counted from zero) starts at column 12, its opening bracket. Nesting of 600 exceeds 512, and
// 250000 values exceed the 200000 cap.
TEST(ReadRunnerOutput, RefusedFormsNameTheProblemAndWhere) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "parse error at line 1, column 1"},
      {"[] x", "parse error at line 1, column 4"},
      {"[]\n[]", "parse error at line 2, column 1"},
      {R"({"name":"a","sql":"b"})", "expected an array of models at line 1, column 1"},
      {"[\n  {\"name\":\"a\"}]", "model 0: missing member \"sql\" at line 2, column 3"},
      {R"([{"name":"a","sql":null}])",
       "model 0: member \"sql\" is not a string at line 1, column 23"},
      {R"([["a","b"],["c"]])",
       "model 1: expected an object with \"name\" and \"sql\" or an array "
       "[name, sql] at line 1, column 12"},
      {R"([["a",null]])", "model 0: expected an object"},
      {R"([["a","b","c"]])", "model 0: expected an object"},
      {R"(["a"])", "model 0: expected an object"},
      {R"([{"name":"a","sql":"b","name":"c"}])", "duplicate member \"name\" at line 1, column 29"},
      {R"([{"sql":"b","name":"a","x":{"k":1,"k":2}}])", "duplicate member \"k\""},
      {std::string(600, '[') + std::string(600, ']'), "nesting deeper than 512 levels"},
      // A long array of small values is refused while it is read, not after it was built.
      {[] {
         // This builds "[0,0,...,0]" with 250000 zeros on one line, which is past the value cap.
         std::string zeros = "[0";
         for (int i = 1; i < 250'000; ++i) zeros += ",0";
         return zeros + "]";
       }(),
       "more than 200000 values at line 1"},
  };
  // A substring match is used, so a message may carry more text than the expected part.
  for (const auto& [text, expected] : cases) {
    auto read = read_runner_output(text);
    ASSERT_FALSE(read) << text;
    EXPECT_THAT(read.error(), testing::HasSubstr(expected)) << text;
  }
}

// A model's name is what follows the last "::", else the file stem; its directory is its parent
// folder's name. Tags are looked up by that name, with duplicates dropped in first order, so
// `gen.py` does not get `gen`'s tags. A path with no file name or a non-UTF-8 stem is left out. A
// non-UTF-8 folder, like the root, gives no `directory` member. Entries keep the order of the
// paths.
TEST(ProjectContext, NamesDirectoriesAndTagsInPathOrder) {
  core::Config config;
  config.models["orders"].tags = {"daily", "finance", "daily"};
  config.models["gen"].tags = {"py"};
  const std::vector<std::filesystem::path> paths = {
      "/p/models/b/orders.sql",
      "/p/models/b/multi.sql::daily_revenue",
      "/p/models/marts/multi.sql::orders",
      // A section's name follows the last "::", as its models are named; a folder may hold "::".
      "/p/models/a::b/multi.sql::orders",
      "/p/models/gen.py.sql",
      "/p/models/\"quoted\".sql",
      "/top.sql",
      "/p/models/",
      "/p/models/stem\xFF.sql",
      "/p/models/b\xFF/x.sql",
  };
  EXPECT_EQ(project_context_json(paths, config),
            R"({"models":[)"
            R"({"name":"orders","tags":["daily","finance"],"directory":"b"},)"
            R"({"name":"daily_revenue","tags":[],"directory":"b"},)"
            R"({"name":"orders","tags":["daily","finance"],"directory":"marts"},)"
            R"({"name":"orders","tags":["daily","finance"],"directory":"a::b"},)"
            R"({"name":"gen.py","tags":[],"directory":"models"},)"
            R"({"name":"\"quoted\"","tags":[],"directory":"models"},)"
            R"({"name":"top","tags":[]},)"
            R"({"name":"x","tags":[]}]})");
  EXPECT_EQ(project_context_json({}, config), R"({"models":[]})");
}

// Every entry built here has the context hash "ctx"; only its content hash, models and timestamp
// vary.
CacheEntry entry(std::string content, std::vector<CachedModel> models, std::uint64_t timestamp) {
  return CacheEntry{std::move(content), "ctx", std::move(models), timestamp};
}

// `b.py` is inserted first, yet `a.py` is written first. Members come in a fixed order, indented
// by two spaces, and an empty model list is written as `[]`. A key that is not UTF-8 makes the
// whole write give nothing rather than a partial document.
TEST(CacheDocument, WrittenIndentedInAFixedOrderAndReadBack) {
  PythonModelCache cache;
  cache.entries["/p/models/b.py"] = entry("hb", {}, 7);
  cache.entries["/p/models/a.py"] =
      entry("ha", {{"orders", "SELECT \"x\"\n", 3}, {"more", "", 0}}, 1700000000);
  const std::string expected = R"({
  "entries": {
    "/p/models/a.py": {
      "content_hash": "ha",
      "context_hash": "ctx",
      "models": [
        {
          "name": "orders",
          "sql": "SELECT \"x\"\n",
          "decorator_line": 3
        },
        {
          "name": "more",
          "sql": "",
          "decorator_line": 0
        }
      ],
      "timestamp": 1700000000
    },
    "/p/models/b.py": {
      "content_hash": "hb",
      "context_hash": "ctx",
      "models": [],
      "timestamp": 7
    }
  }
})";
  EXPECT_EQ(write_cache_document(cache), expected);
  EXPECT_EQ(read_cache_document(expected), cache);
  EXPECT_EQ(write_cache_document(PythonModelCache{}), "{\n  \"entries\": {}\n}");

  PythonModelCache unwritable;
  unwritable.entries["/p/\xFF.py"] = entry("h", {}, 0);
  EXPECT_EQ(write_cache_document(unwritable), std::nullopt);
}

// A cache of many entries is written whole and reads back the same.
TEST(CacheDocument, FiftyThousandEntriesRoundTrip) {
  // Each of the 50000 entries has its own path, content hash and model, so a lost or merged entry
  // would break the equality.
  PythonModelCache cache;
  for (int i = 0; i < 50'000; ++i) {
    cache.entries["/p/models/m" + std::to_string(i) + ".py"] =
        entry("h" + std::to_string(i), {{"m" + std::to_string(i), "SELECT 1", 2}}, 7);
  }
  const std::optional<std::string> text = write_cache_document(cache);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_cache_document(*text), cache);
}

TEST(CacheDocument, AnyShapeErrorRefusesTheWholeDocument) {
  const std::string model = R"({"name":"a","sql":"s","decorator_line":1})";
  // `document` nests one entry under `/a.py`; `entry_with` leaves out `timestamp` when it is given
  // as an empty string.
  auto document = [](const std::string& entry) { return R"({"entries":{"/a.py":)" + entry + "}}"; };
  auto entry_with = [&](const std::string& models, const std::string& timestamp) {
    return R"({"content_hash":"h","context_hash":"c","models":)" + models +
           (timestamp.empty() ? "" : R"(,"timestamp":)" + timestamp) + "}";
  };
  // Members in another order, and unknown ones, are accepted.
  const auto accepted = read_cache_document(
      R"({"other":1,"entries":{"/a.py":{"timestamp":5,"models":[{"decorator_line":1,"sql":"s",)"
      R"("name":"a","x":[]}],"context_hash":"c","content_hash":"h"}}})");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->entries.at("/a.py"), (CacheEntry{"h", "c", {{"a", "s", 1}}, 5}));

  // Each of these must yield no cache at all, rather than the entries that were fine. The limits
  // are exact: 18446744073709551616 is one past 64 bits and 4294967296 one past 32. Faults inside
  // an unknown member still refuse the whole document.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"missing timestamp", document(entry_with("[" + model + "]", ""))},
      {"negative timestamp", document(entry_with("[]", "-1"))},
      {"fractional timestamp", document(entry_with("[]", "1.5"))},
      {"timestamp beyond 64 bits", document(entry_with("[]", "18446744073709551616"))},
      {"decorator line beyond 32 bits",
       document(entry_with(R"([{"name":"a","sql":"s","decorator_line":4294967296}])", "1"))},
      {"model without sql", document(entry_with(R"([{"name":"a","decorator_line":1}])", "1"))},
      {"name not a string",
       document(entry_with(R"([{"name":1,"sql":"s","decorator_line":1}])", "1"))},
      {"models not an array", document(entry_with("{}", "1"))},
      {"entry not an object", document("[]")},
      {"entries not an object", R"({"entries":[]})"},
      {"no entries", R"({})"},
      {"top level an array", "[]"},
      {"member given twice", R"({"entries":{},"entries":{}})"},
      {"member given twice in an unknown member", R"({"entries":{},"x":{"a":1,"a":[]}})"},
      {"nesting too deep in an unknown member",
       R"({"entries":{},"x":)" + std::string(600, '[') + std::string(600, ']') + "}"},
      {"trailing text", R"({"entries":{}} x)"},
      {"not JSON", "entries"},
      {"empty", ""},
  };
  for (const auto& [name, text] : refused)
    EXPECT_EQ(read_cache_document(text), std::nullopt) << name;
}

}  // namespace
}  // namespace quilm::python
