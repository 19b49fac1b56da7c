/*
 * Renders a subtree as text from the walk's enter and leave events: each entered element gets one
 * line, indented two spaces per open node, with its kind's name or number and, for tokens, their
 * escaped text in quotes.
 */
#include "syntax/dump.hpp"

#include <cstdio>

namespace quilm::syntax {

namespace {

void append_kind(std::string& out, RawKind kind, const DumpOptions& options) {
  if (options.kind_name) {
    out += options.kind_name(kind);
  } else {
    out += std::to_string(kind);
  }
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Iterating as unsigned char keeps bytes past 0x7f non-negative, so byte 0xE9 prints as
        // \xE9.
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string dump_tree(const Node& node, const DumpOptions& options) {
  std::string out;
  int depth = 0;
  for (const WalkEvent& event : node.walk()) {
    const Element& e = event.element;
    if (event.kind == WalkEventKind::Leave) {
      // Only nodes raised the depth on entry, so only their leave lowers it; hidden tokens' leave
      // events fall here too.
      if (e.is_node()) --depth;
      continue;
    }
    if (e.is_token() && options.hide_token && options.hide_token(e.kind())) continue;
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    append_kind(out, e.kind(), options);
    if (e.is_token()) {
      out += " \"" + escaped(e.text()) + '"';
    }
    if (options.ranges) {
      TextRange r = e.text_range();
      out += '@' + std::to_string(r.start) + ".." + std::to_string(r.end);
    }
    out += '\n';
    if (e.is_node()) ++depth;
  }
  return out;
}

}  // namespace quilm::syntax
