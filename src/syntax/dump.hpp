// A readable, indented dump of a syntax tree (one element per line), for tests and debugging.
#pragma once

#include "syntax/cursor.hpp"

#include <string>
#include <string_view>

namespace quilm::syntax {

struct DumpOptions {
  std::string_view (*kind_name)(RawKind) = nullptr;  // printed form of a kind; numbers when null
  bool (*hide_token)(RawKind) = nullptr;             // tokens to leave out (e.g. trivia)
  bool ranges = false;                               // append @start..end to every line
};

// `text` with \n, \r, \t, \", \\ and other control or non-ASCII bytes (as \xNN) escaped.
std::string escaped(std::string_view text);

// Nodes print as their kind, tokens as their kind and their quoted, escaped text; children are
// indented by two spaces.
std::string dump_tree(const Node& node, const DumpOptions& options);

}  // namespace quilm::syntax
