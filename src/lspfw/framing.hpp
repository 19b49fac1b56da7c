// Content-Length framing of a byte stream: splits incoming bytes into message bodies, reports
// malformed header blocks and resynchronises on the next header; frames outgoing bodies.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <variant>

namespace quilm::lspfw {

struct FrameBody {
  std::string body;
};

// A header block that cannot be read: no Content-Length, or a length that is not a decimal number
// within the limit. The bytes up to the next Content-Length header are skipped.
struct FrameHeaderError {
  std::string reason;
};

using FrameEvent = std::variant<FrameBody, FrameHeaderError>;

class FrameDecoder {
 public:
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 512u * 1024 * 1024;

  void feed(std::string_view bytes);
  // The events completed so far, in stream order; empties the internal list.
  std::deque<FrameEvent> take_events();
  // True when bytes of an unfinished frame are buffered (a stream ending now ends mid-frame).
  bool has_partial_frame() const { return !buffer_.empty(); }

 private:
  void process();
  bool skip_to_next_header();

  std::string buffer_;
  std::size_t body_length_ = 0;
  bool reading_body_ = false;
  bool skipping_ = false;
  std::deque<FrameEvent> events_;
};

std::string frame_message(std::string_view body);

}  // namespace quilm::lspfw
