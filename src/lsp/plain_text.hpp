// The hover's text for an editor that shows plain text only: the same words without the markup.
#pragma once

#include <string>
#include <string_view>

namespace quilm::lsp {

// `markdown` with its bold and emphasis marks and code-span backticks taken out (a code span's
// contents stay as written) and its tables laid out as columns aligned with spaces.
std::string plain_text_of_markdown(std::string_view markdown);

}  // namespace quilm::lsp
