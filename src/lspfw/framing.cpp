#include "lspfw/framing.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace quilm::lspfw {
namespace {

constexpr std::string_view kLengthHeader = "content-length:";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::size_t ifind(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (iequals(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads the Content-Length of a header block (without its final blank line). Other headers are
// accepted and ignored. Returns the length, or sets `reason`; `seen` tells whether the block had a
// Content-Length line at all.
std::optional<std::size_t> content_length(std::string_view block, std::string& reason, bool& seen) {
  std::optional<std::size_t> length;
  seen = false;
  while (!block.empty()) {
    std::size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(trim(line.substr(0, colon)), "content-length"))
      continue;
    if (seen) {
      reason = "duplicate Content-Length header";
      return std::nullopt;
    }
    seen = true;
    std::string_view value = trim(line.substr(colon + 1));
    if (value.empty() || value.size() > 12 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      reason = "invalid Content-Length value";
      return std::nullopt;
    }
    std::size_t n = 0;
    for (char c : value) n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > FrameDecoder::kMaxBodyBytes) {
      reason = "Content-Length too large";
      return std::nullopt;
    }
    length = n;
  }
  if (!seen) reason = "missing Content-Length header";
  return length;
}

}  // namespace

void FrameDecoder::feed(std::string_view bytes) {
  buffer_.append(bytes);
  process();
}

std::deque<FrameEvent> FrameDecoder::take_events() { return std::exchange(events_, {}); }

// Drops bytes up to the next "Content-Length:"; keeps a possible partial match at the end.
bool FrameDecoder::skip_to_next_header() {
  std::size_t at = ifind(buffer_, kLengthHeader, 0);
  if (at == std::string::npos) {
    std::size_t keep = std::min(buffer_.size(), kLengthHeader.size() - 1);
    buffer_.erase(0, buffer_.size() - keep);
    return false;
  }
  buffer_.erase(0, at);
  skipping_ = false;
  return true;
}

void FrameDecoder::process() {
  for (;;) {
    if (skipping_ && !skip_to_next_header()) return;
    if (reading_body_) {
      if (buffer_.size() < body_length_) return;
      events_.push_back(FrameBody{buffer_.substr(0, body_length_)});
      buffer_.erase(0, body_length_);
      reading_body_ = false;
      continue;
    }
    std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() <= kMaxHeaderBytes) return;
      events_.push_back(FrameHeaderError{"header block too long"});
      buffer_.erase(0, 1);
      skipping_ = true;
      continue;
    }
    std::string reason;
    bool named = false;
    auto length = content_length(std::string_view(buffer_).substr(0, end), reason, named);
    if (!length) {
      events_.push_back(FrameHeaderError{reason});
      // The body of a block without a usable length cannot be found: resume at the next header.
      // A block that had a Content-Length line of its own (a bad or a repeated one) is dropped
      // whole, so a second Content-Length line inside it cannot pass for the next message. One
      // without such a line may hold the next header after leading garbage.
      buffer_.erase(0, named ? end + 4 : 1);
      skipping_ = true;
      continue;
    }
    buffer_.erase(0, end + 4);
    body_length_ = *length;
    reading_body_ = true;
  }
}

std::string frame_message(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace quilm::lspfw
