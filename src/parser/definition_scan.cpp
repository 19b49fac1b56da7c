#include "parser/definition_scan.hpp"

#include <cstddef>
#include <cstring>

namespace quilm::parser {
namespace {

constexpr std::size_t kGone = std::string_view::npos;

bool equals_ascii_lower(std::string_view text, std::size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(lower[i])) {
      return false;
    }
  }
  return true;
}

enum class Gap { Clear, MaybeComment };

// Steps over what the lexer may read as white space: ASCII tab to carriage return and space, and
// any byte of a multi-byte character (some are white space; the others only cost a false answer).
// A `-` or `/` may open a comment, which this scan does not follow.
Gap skip_gap(std::string_view text, std::size_t& at) {
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c >= 0x80) {
      ++at;
    } else if (c == '-' || c == '/') {
      return Gap::MaybeComment;
    } else {
      break;
    }
  }
  return Gap::Clear;
}

// The next `q` or `Q` at or after `from`, by two byte searches (each a fast library scan).
class NextQ {
 public:
  explicit NextQ(std::string_view text)
      : text_(text), lower_(search('q', 0)), upper_(search('Q', 0)) {}

  std::size_t at_or_after(std::size_t from) {
    if (from >= text_.size()) return kGone;
    if (lower_ != kGone && lower_ < from) lower_ = search('q', from);
    if (upper_ != kGone && upper_ < from) upper_ = search('Q', from);
    return lower_ < upper_ ? lower_ : upper_;  // kGone is the largest value
  }

 private:
  std::size_t search(char c, std::size_t from) const {
    if (from >= text_.size()) return kGone;
    const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : kGone;
  }

  std::string_view text_;
  std::size_t lower_;
  std::size_t upper_;
};

}  // namespace

bool may_define_functions(std::string_view text) {
  NextQ next(text);
  for (std::size_t at = next.at_or_after(0); at != kGone; at = next.at_or_after(at + 1)) {
    if (!equals_ascii_lower(text, at, "quilm")) continue;
    std::size_t i = at + 5;
    if (skip_gap(text, i) == Gap::MaybeComment) return true;
    if (i >= text.size() || text[i] != '.') continue;
    ++i;
    if (skip_gap(text, i) == Gap::MaybeComment) return true;
    if (equals_ascii_lower(text, i, "define") || equals_ascii_lower(text, i, "extern")) return true;
  }
  return false;
}

}  // namespace quilm::parser
