#include "parser/fenced_blocks.hpp"
#include "parser/parse.hpp"
#include "parser/syntax_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quilm::parser {
namespace {

struct BlockView {
  std::string content;
  std::size_t start;
  std::size_t end;
  friend bool operator==(const BlockView&, const BlockView&) = default;
  friend std::ostream& operator<<(std::ostream& os, const BlockView& b) {
    return os << "{" << testing::PrintToString(b.content) << ", " << b.start << ", " << b.end
              << "}";
  }
};

std::vector<BlockView> blocks_of(std::string_view text) {
  std::vector<BlockView> out;
  for (const FencedBlock& b : find_fenced_blocks(text)) out.push_back({b.content, b.start, b.end});
  return out;
}

TEST(FencedBlocks, FindsPairedFenceLines) {
  struct Case {
    std::string text;
    std::vector<BlockView> blocks;
  };
  const Case cases[] = {
      {"---\nSELECT 1\n", {}},
      {"---\n---", {{"", 0, 7}}},
      {"---\n---\n", {{"", 0, 8}}},
      {"x\n  ---  \na: 1\n---\r\ny", {{"a: 1\n", 2, 20}}},
      // Unicode white space around the dashes still makes a fence.
      {"\xC2\xA0---\na\n---\xE3\x80\x80\n", {{"a\n", 0, 15}}},
      // Not fences: four dashes, a section header, dashes inside text.
      {"----\n--- name: a ---\nx --- y\n", {}},
      // Fences pair up in order; a fifth one is left alone.
      {"---\na\n---\n---\nb\n---\n---\nc\n", {{"a\n", 0, 10}, {"b\n", 10, 20}}},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks_of(c.text), c.blocks) << c.text;
}

TEST(FencedBlocks, MaskingKeepsEveryOffset) {
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"---\nSELECT 1\n", "---\nSELECT 1\n"},
      {"---\na: 1\n\nb: 2\n---\nquilm.define f() AS (1)",
       "-- \n--  \n\n--  \n-- \nquilm.define f() AS (1)"},
      // CRLF: carriage returns of masked lines become spaces; a lone one becomes one space.
      {"---\r\nname: x\r\n\r\n---\r\nSELECT 1\r\n", "--  \n--      \n \n--  \nSELECT 1\r\n"},
      // A block inside a query hides that part of it.
      {"SELECT a,\n---\nb,\n---\nc FROM t", "SELECT a,\n-- \n--\n-- \nc FROM t"},
      {"---\n---", "-- \n-- "},
  };
  for (const Case& c : cases) {
    std::string masked = mask_fenced_blocks(c.text);
    EXPECT_EQ(masked, c.masked) << c.text;
    ASSERT_EQ(masked.size(), c.text.size());
  }
}

TEST(FencedBlocks, MaskedLinesLexAsTriviaOnly) {
  std::string text =
      "---\nname: orders\ncolumns: [a, 'b']\n/* not SQL */ (\n---\nSELECT a FROM quilm.models.m\n";
  Parse parse = parse_source(mask_fenced_blocks(text));
  EXPECT_TRUE(parse.errors.empty());
  std::size_t block_end = find_fenced_blocks(text).at(0).end;
  for (std::uint32_t t = 0; t < parse.tree->token_count(); ++t) {
    if (parse.tree->token_range(t).start >= block_end) break;
    auto kind = static_cast<SyntaxKind>(parse.tree->token_kind(t));
    EXPECT_TRUE(kind == SyntaxKind::COMMENT || kind == SyntaxKind::WHITESPACE) << kind_name(kind);
  }
}

std::vector<std::optional<std::string>> contents(std::string_view text,
                                                 std::vector<std::size_t> offsets) {
  std::vector<std::optional<std::string>> out;
  for (auto& b : doc_blocks_for_offsets(text, offsets)) {
    out.push_back(b ? std::optional(b->content) : std::nullopt);
  }
  return out;
}

TEST(FencedBlocks, AttachesBlocksToTheOffsetRightBehindThem) {
  using Contents = std::vector<std::optional<std::string>>;
  const std::string blank_and_comments =
      "---\na: 1\n---\n\n-- note\n  \n    quilm.define f() AS (1)";
  EXPECT_EQ(contents(blank_and_comments, {blank_and_comments.find("quilm")}), Contents{"a: 1\n"});

  const std::string block_comment = "---\na: 1\n---\n/* x */\nquilm.define f() AS (1)";
  EXPECT_EQ(contents(block_comment, {block_comment.find("quilm")}), Contents{std::nullopt});

  const std::string sql_between = "---\na: 1\n---\nSELECT 1\nquilm.define f() AS (1)";
  EXPECT_EQ(contents(sql_between, {sql_between.find("quilm")}), Contents{std::nullopt});

  // Two blocks in a row: the nearer one wins and the first belongs to nobody.
  const std::string two = "---\na: 1\n---\n---\nb: 2\n---\nquilm.define f() AS (1)";
  EXPECT_EQ(contents(two, {0, two.find("quilm")}), (Contents{std::nullopt, "b: 2\n"}));

  // Equal offsets: the first one given gets the block.
  const std::string one = "---\na: 1\n---\nquilm.define f() AS (1)";
  EXPECT_EQ(contents(one, {13, 13}), (Contents{"a: 1\n", std::nullopt}));

  // Offsets inside a block or in front of every block get nothing; offsets keep their input order.
  const std::string defs = "quilm.define f() AS (1)\n---\nx: 1\n---\nquilm.define g() AS (1)";
  EXPECT_EQ(contents(defs, {defs.rfind("quilm"), 0, 28}),
            (Contents{"x: 1\n", std::nullopt, std::nullopt}));

  // CRLF files attach the same way and keep their carriage returns in the content.
  const std::string crlf = "---\r\nb: 1\r\n---\r\n\r\nquilm.define f() AS (1)\r\n";
  EXPECT_EQ(contents(crlf, {crlf.find("quilm")}), Contents{"b: 1\r\n"});
}

TEST(FencedBlocks, DocBlockTextOfDefinitionsInTheMaskedTree) {
  const std::string text =
      "---\nname: model\n---\n"
      "---\ndescription: adds one\n---\n"
      "quilm.define f(x: Expr<INT>) -> Expr<INT> AS (x + 1)\n"
      "quilm.extern g() -> Expr<INT>\n"
      "SELECT 1\n";
  Parse parse = parse_source(mask_fenced_blocks(text));
  ASSERT_TRUE(parse.errors.empty());
  std::vector<std::optional<std::string>> docs;
  for (const syntax::Node& n : parse.root().children()) {
    SyntaxKind k = kind_of(n);
    if (k == SyntaxKind::QUILM_DEFINE || k == SyntaxKind::QUILM_EXTERN)
      docs.push_back(doc_block_text(n, text));
  }
  EXPECT_EQ(docs,
            (std::vector<std::optional<std::string>>{"description: adds one\n", std::nullopt}));
}

}  // namespace
}  // namespace quilm::parser
