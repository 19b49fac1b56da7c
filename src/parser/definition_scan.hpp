// A scan of a file's raw text for what could start a function definition or declaration
// (quilm.define, quilm.extern), without lexing it: the workspace's function scope asks it of every
// file, and a big model that defines nothing need not be parsed for that.
#pragma once

#include <string_view>

namespace quilm::parser {

// False only when no parse of `text` can hold a quilm.define or quilm.extern statement: every word
// `quilm` (any case) followed, across white space, by a dot and then by `define` or `extern` (any
// case) answers true, and so does a comment or anything else it cannot rule out between them. Words
// inside comments and strings may answer true; the parse then decides.
bool may_define_functions(std::string_view text);

}  // namespace quilm::parser
