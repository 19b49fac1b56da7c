#include "parser/definition_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "parser/ast.hpp"
#include "parser/parse.hpp"

namespace quilm::parser {
namespace {

bool parse_defines(std::string_view text) {
  const Parse parse = parse_source(text);
  const CstNode root = parse.root();
  return child_of_kind(root, SyntaxKind::QUILM_DEFINE).has_value() ||
         child_of_kind(root, SyntaxKind::QUILM_EXTERN).has_value();
}

struct ScanCase {
  const char* name;
  std::string text;
  bool may_define;
};

// The scan must never answer false where the parse finds a definition; it may answer true where
// the parse finds none (comments, strings, a word it cannot rule out), as long as plain models
// without the words answer false.
TEST(DefinitionScan, NeverMissesWhatTheParseDefines) {
  const ScanCase cases[] = {
      {"define", "quilm.define f(x: Expr) AS (x)", true},
      {"extern", "quilm.extern f(x: Expr) -> INTEGER", true},
      {"any case", "QuIlM.DeFiNe f() AS (1)", true},
      {"white space around the dot", "quilm \t\n.\r\n\v\f extern f() -> INTEGER", true},
      {"comments around the dot", "quilm /* a */ . -- b\n define f() AS (1)", true},
      {"non-ASCII white space", "quilm\u00a0.\u2003define f() AS (1)", true},
      {"after a model's query", "SELECT 1 AS id\n;\nquilm.define f() AS (1)", true},
      {"metadata block between", "quilm\n---\nx: 1\n---\n.define f() AS (1)", true},
      {"in a comment", "-- quilm.define f() AS (1)\nSELECT 1", true},
      {"in a string", "SELECT 'quilm.extern' AS s", true},
      {"plain model", "SELECT id, amount FROM quilm.models.orders o WHERE o.id > 1", false},
      {"other members", "SELECT quilm.functions.f(1), quilm.ref('x') FROM quilm.sources.s.t", false},
      {"defined column", "SELECT defined_at, external_id FROM quilm.models.a", false},
      {"word without a dot", "SELECT quilm AS define FROM t", false},
      {"q at the end", "SELECT 1 AS q", false},
      {"quilm at the end", "SELECT 1 FROM quilm", false},
      {"dot at the end", "SELECT 1 FROM quilm.", false},
      {"empty", "", false},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(may_define_functions(c.text), c.may_define);
    if (parse_defines(c.text)) {
      EXPECT_TRUE(may_define_functions(c.text));
    }
  }
}

// Many other words that start like the one looked for, with the definition last: the scan goes on
// past each of them.
TEST(DefinitionScan, FindsADefinitionAfterManyOtherWords) {
  std::string words = "/* ";
  for (int i = 0; i < 10000; ++i) words += "q, Quilm.models.x, quilmy, ";
  words += "*/\n";
  const std::string text = words + "quilm.define g() AS (1)\n";
  EXPECT_TRUE(parse_defines(text));
  EXPECT_TRUE(may_define_functions(text));
  EXPECT_FALSE(may_define_functions(words));
}

}  // namespace
}  // namespace quilm::parser
