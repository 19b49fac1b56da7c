#include "lsp/plain_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quilm::lsp {
namespace {

TEST(PlainText, HoverMarkupReadsWithoutItsMarks) {
  const struct {
    const char* markdown;
    const char* plain;
  } cases[] = {
      {"**Source: raw.orders**\n\nOrders\n\nColumns:\n- `id` (INTEGER)\n- `note`\n",
       "Source: raw.orders\n\nOrders\n\nColumns:\n- id (INTEGER)\n- note\n"},
      // A table becomes aligned columns; a cell's width counts characters, not bytes.
      {"**Model: m**\n\n| Column | Type | Source |\n|--------|------|--------|\n"
       "| `id` | `INTEGER?` | from `orders.id` |\n"
       "| `\xC3\xA9t\xC3\xA9` | *unknown* | `count(*)` |\n\n**Requires:**\n- `id` from `o`\n",
       "Model: m\n\nColumn  Type      Source\nid      INTEGER?  from orders.id\n"
       "\xC3\xA9t\xC3\xA9     unknown   count(*)\n\nRequires:\n- id from o\n"},
      // What a code span holds stays as written, pipes and asterisks too; lone marks stay.
      {"`a|*b*` and 2 * 3, `open", "a|*b* and 2 * 3, `open"},
      {"\n*...plus columns from:*\n- `x`\n", "\n...plus columns from:\n- x\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_text_of_markdown(c.markdown), c.plain) << c.markdown;
  }
}

}  // namespace
}  // namespace quilm::lsp
