#include "lspfw/framing.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "lspfw/ascii.hpp"

namespace quilm::lspfw {
namespace {

constexpr std::string_view kLengthHeader = "content-length:";

std::size_t ifind(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (ascii_iequals(haystack.substr(i, needle.size()), needle)) return i;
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
    if (colon == std::string_view::npos ||
        !ascii_iequals(trim(line.substr(0, colon)), "content-length"))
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
    if (n > FrameDecoder::kMaxLengthValue) {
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
  bytes.remove_prefix(consume_body(bytes));
  buffer_.append(bytes);
  process();
}

// Takes the bytes of the body under way (or of one being skipped) from the start of `bytes`; gives
// how many it took.
std::size_t FrameDecoder::consume_body(std::string_view bytes) {
  if (discarding_ > 0) {
    const std::size_t n = std::min(discarding_, bytes.size());
    const std::size_t room = kKeptBodyStart - std::min(kKeptBodyStart, too_large_.start.size());
    too_large_.start.append(bytes.substr(0, std::min(n, room)));
    discarding_ -= n;
    if (discarding_ == 0) events_.push_back(std::exchange(too_large_, {}));
    return n;
  }
  if (!reading_body_) return 0;
  const std::size_t n = std::min(body_length_ - body_.size(), bytes.size());
  body_.append(bytes.substr(0, n));
  take_body();
  return n;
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

// The header block ending at `end` cannot be read, so where its body ends is unknown. Reading
// resumes at the first Content-Length header after its start that is not a line of the block
// itself (a repeated header of the block never passes for the next message): one glued to
// garbage, or inside a body of lines ended by LF alone, may start the next message. Without one
// in the block, the block is dropped and the header looked for after it.
void FrameDecoder::reject_header_block(std::size_t end, std::string reason) {
  events_.push_back(FrameHeaderError{std::move(reason)});
  for (std::size_t at = ifind(buffer_, kLengthHeader, 1); at < end;
       at = ifind(buffer_, kLengthHeader, at + 1)) {
    if (at >= 2 && buffer_.compare(at - 2, 2, "\r\n") == 0) continue;
    buffer_.erase(0, at);
    return;
  }
  buffer_.erase(0, end + 4);
  skipping_ = true;
}

// Hands over the body under way once it is whole.
bool FrameDecoder::take_body() {
  if (body_.size() < body_length_) return false;
  events_.push_back(FrameBody{std::move(body_)});
  body_ = {};
  reading_body_ = false;
  return true;
}

void FrameDecoder::process() {
  for (;;) {
    if (skipping_ && !skip_to_next_header()) return;
    if (reading_body_ || discarding_ > 0) {
      if (buffer_.empty()) return;
      buffer_.erase(0, consume_body(buffer_));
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
      reject_header_block(end, std::move(reason));
      continue;
    }
    buffer_.erase(0, end + 4);
    if (*length > kMaxBodyBytes) {
      too_large_ = FrameTooLarge{*length, {}};
      discarding_ = *length;
      continue;
    }
    body_length_ = *length;
    body_.reserve(body_length_);
    reading_body_ = true;
    take_body();  // an empty body
  }
}

std::string frame_message(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace quilm::lspfw
