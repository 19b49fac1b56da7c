// A generated corpus of ordinary analytic SQL parses whole, without errors and losslessly, and its
// everyday forms (negated IN, LIKE and BETWEEN, comma joins, two-word type names) come out as the
// nodes that the typed layer reads.
#include "parse_test_util.hpp"
#include "sql_corpus.hpp"

#include "parser/ast.hpp"
#include "parser/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::parser {
namespace {

struct FormCounts {
  int negated_in = 0;
  int negated_between = 0;
  int negated_like = 0;
  int comma_items = 0;
  int two_word_types = 0;
  int definitions = 0;
};

void count_forms(const CstNode& root, FormCounts& counts) {
  for (const CstNode& node : root.preorder()) {
    if (auto in = InExpr::cast(node)) counts.negated_in += in->is_negated();
    if (auto between = BetweenExpr::cast(node)) counts.negated_between += between->is_negated();
    if (auto binary = BinaryExpr::cast(node)) {
      counts.negated_like += binary->is_negated() && binary->operator_text() != "IS";
    }
    if (FromClause::cast(node)) counts.comma_items += has_token_of_kind(node, SyntaxKind::COMMA);
    if (auto type_name = TypeSpec::cast(node)) {
      std::string text = type_name->type_text();
      counts.two_word_types += text.starts_with("DOUBLE PRECISION") ||
                               text.starts_with("CHARACTER VARYING") ||
                               text.find("TIME ZONE") != std::string::npos;
    }
    counts.definitions += QuilmDefine::cast(node).has_value();
  }
}

TEST(Corpus, GeneratedAnalyticSqlParsesWholeAndLosslessly) {
  std::vector<std::string> files = corpus::SqlWriter(7).corpus(96 * 1024);
  ASSERT_GE(files.size(), 20u);
  // The larger models of the parse bench, 2-16 KB each.
  for (std::string& model : corpus::SqlWriter(8).sized_models(128 * 1024, 2048, 16384)) {
    EXPECT_GE(model.size(), 2048u);
    EXPECT_LE(model.size(), 16384u);
    files.push_back(std::move(model));
  }
  FormCounts counts;
  int models = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& text = files[i];
    SCOPED_TRACE("file " + std::to_string(i) + ":\n" + text);
    Parse parse = parse_source(text);
    EXPECT_EQ(testing_util::render_errors(parse), std::vector<std::string>{});
    EXPECT_EQ(parse.root().text(), text);
    std::optional<File> file = File::cast(parse.root());
    models += file->select_stmt().has_value();
    count_forms(parse.root(), counts);
  }
  EXPECT_GT(models, 10);
  EXPECT_GT(counts.negated_in, 10);
  EXPECT_GT(counts.negated_between, 10);
  EXPECT_GT(counts.negated_like, 10);
  EXPECT_GT(counts.comma_items, 10);
  EXPECT_GT(counts.two_word_types, 10);
  EXPECT_GT(counts.definitions, 10);
}

}  // namespace
}  // namespace quilm::parser
