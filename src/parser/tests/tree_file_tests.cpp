// Grammar cases whose expected trees are long live in files, so that a grammar change is reviewed
// as a diff of those files. Each case is data/trees/<suite>/<name>.sql, the input read byte for
// byte (leading "--" lines say what the case shows), beside <name>.expected: the trivia-less dump
// of the first node, in preorder, of the kind named on its first line, then, when the parse has
// errors, a line "errors:" and one "start..end message" line per error.
//
// QUILM_UPDATE_EXPECTED=1 in the environment rewrites every .expected file that differs (and
// writes the missing ones, dumping FILE) instead of failing. To add a case, write the .sql file,
// optionally a .expected file holding just the kind to dump, run the suite in update mode and
// review the result.
#include "parse_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quilm::parser {
namespace {

namespace fs = std::filesystem;

const fs::path kTreesDir = fs::path(QUILM_TEST_DATA_DIR) / "trees";

bool update_mode() {
  const char* value = std::getenv("QUILM_UPDATE_EXPECTED");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<SyntaxKind> kind_named(std::string_view name) {
  for (std::uint16_t raw = 0; raw < kSyntaxKindCount; ++raw) {
    if (raw_kind_name(raw) == name) return from_raw(raw);
  }
  return std::nullopt;
}

// The kind named on the first line of an expected file; FILE for a new case.
SyntaxKind focus_of(const std::optional<std::string>& expected) {
  if (!expected) return SyntaxKind::FILE;
  std::string_view first(*expected);
  first = first.substr(0, first.find('\n'));
  if (std::optional<SyntaxKind> kind = kind_named(first)) return *kind;
  ADD_FAILURE() << "the first line of an expected file names no kind: " << first;
  return SyntaxKind::FILE;
}

std::string render(const Parse& parse, SyntaxKind focus) {
  std::string out = dump_syntax(testing_util::find_node(parse, focus), false);
  if (!parse.errors.empty()) {
    out += "errors:\n";
    for (const std::string& e : testing_util::render_errors(parse)) out += e + "\n";
  }
  return out;
}

// Paths of the .sql files, relative to the trees directory, sorted.
std::vector<std::string> tree_cases() {
  std::vector<std::string> out;
  if (!fs::is_directory(kTreesDir)) return out;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kTreesDir)) {
    if (entry.path().extension() == ".sql") {
      out.push_back(fs::relative(entry.path(), kTreesDir).generic_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).replace_extension().generic_string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class TreeFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(TreeFiles, MatchExpected) {
  fs::path sql = kTreesDir / GetParam();
  fs::path expected_path = fs::path(sql).replace_extension(".expected");
  std::optional<std::string> input = read_file(sql);
  ASSERT_TRUE(input) << sql;
  std::optional<std::string> expected = read_file(expected_path);

  Parse parse = parse_source(*input);
  EXPECT_EQ(parse.root().text(), *input);
  std::string actual = render(parse, focus_of(expected));
  if (expected == actual) return;
  if (update_mode()) {
    std::ofstream(expected_path, std::ios::binary) << actual;
    std::cout << "rewrote " << expected_path.string() << "\n";
    return;
  }
  ASSERT_TRUE(expected) << "missing " << expected_path << "; run with QUILM_UPDATE_EXPECTED=1";
  EXPECT_EQ(actual, *expected) << "in " << expected_path
                               << "; run with QUILM_UPDATE_EXPECTED=1 to rewrite it";
}

INSTANTIATE_TEST_SUITE_P(Data, TreeFiles, ::testing::ValuesIn(tree_cases()), test_name);

// A misplaced data directory must not pass as an empty suite, and an expected file without its
// input is a case lost in a rename.
TEST(TreeFileCases, EveryExpectedFileHasItsInput) {
  EXPECT_GT(tree_cases().size(), 10u) << kTreesDir;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kTreesDir)) {
    if (entry.path().extension() != ".expected") continue;
    EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".sql"))) << entry.path();
  }
}

}  // namespace
}  // namespace quilm::parser
