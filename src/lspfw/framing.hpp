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

// A header block that cannot be read: no Content-Length, or a length that is not a decimal number.
// Reading resumes at the next Content-Length header that is not a line of the refused block (one
// inside a body that block left unread may start the next message).
struct FrameHeaderError {
  std::string reason;
};

// A body longer than the decoder takes: skipped as it arrives, never held whole. `start` holds its
// first bytes (up to kKeptBodyStart), where a request's id usually is, so it can be answered.
struct FrameTooLarge {
  std::size_t length = 0;
  std::string start;
};

using FrameEvent = std::variant<FrameBody, FrameHeaderError, FrameTooLarge>;

class FrameDecoder {
 public:
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
  // The largest body taken. A message is held as its bytes and then as the value read from them,
  // so this bounds what one message can cost; it leaves room for a document of 100 MB opened
  // whole, far beyond what editors send.
  static constexpr std::size_t kMaxBodyBytes = 128u * 1024 * 1024;
  // How much of a body over the limit is kept to read its id from.
  static constexpr std::size_t kKeptBodyStart = 4 * 1024;
  // A length beyond any body: the header is refused rather than skipping that much.
  static constexpr std::size_t kMaxLengthValue = 999'999'999'999;

  void feed(std::string_view bytes);
  // The events completed so far, in stream order; empties the internal list.
  std::deque<FrameEvent> take_events();
  // True when bytes of an unfinished frame are buffered (a stream ending now ends mid-frame).
  bool has_partial_frame() const { return !buffer_.empty() || reading_body_ || discarding_ > 0; }

 private:
  void process();
  bool skip_to_next_header();
  void reject_header_block(std::size_t end, std::string reason);
  bool take_body();
  std::size_t consume_body(std::string_view bytes);

  std::string buffer_;
  // The body under way, filled straight from what is fed once its header is read, at its exact
  // size (the stream buffer would grow by doubling and then be copied out).
  std::string body_;
  std::size_t body_length_ = 0;
  bool reading_body_ = false;
  // Bytes of a body over the limit still to skip, and the start kept of it.
  std::size_t discarding_ = 0;
  FrameTooLarge too_large_;
  bool skipping_ = false;
  std::deque<FrameEvent> events_;
};

std::string frame_message(std::string_view body);

}  // namespace quilm::lspfw
