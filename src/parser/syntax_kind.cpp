/*
 * Converts between raw 16-bit kind numbers and SyntaxKind values and prints kinds by name, from
 * one name table built out of the same kind list as the enum, so names and numbers stay aligned.
 */
#include "parser/syntax_kind.hpp"

#include <array>
#include <stdexcept>

namespace quilm::parser {

namespace {

constexpr std::array<std::string_view, kSyntaxKindCount> kNames = {
#define QUILM_KIND_NAME(name) #name,
    QUILM_SYNTAX_KINDS(QUILM_KIND_NAME)
#undef QUILM_KIND_NAME
        "EOF",
};

}  // namespace

SyntaxKind from_raw(std::uint16_t raw) {
  if (raw > to_raw(SyntaxKind::EOF_)) {
    throw std::logic_error("assertion failed: raw.0 <= SyntaxKind::EOF as u16");
  }
  return static_cast<SyntaxKind>(raw);
}

std::string_view kind_name(SyntaxKind kind) { return kNames[to_raw(kind)]; }

std::string_view raw_kind_name(std::uint16_t raw) {
  return raw < kSyntaxKindCount ? kNames[raw] : "?";
}

}  // namespace quilm::parser
