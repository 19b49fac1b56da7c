// The client handle: how the server's handlers and background tasks send notifications and requests
// to the editor. Cheap to copy and usable from any thread. Before the answer to `initialize` has
// gone out, notifications are dropped and requests fail with "Server not initialized".
#pragma once

#include "lspfw/json.hpp"
#include "lspfw/jsonrpc.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quilm::lspfw {

namespace detail {
struct Channel;
}

// An error answer: thrown by send_request when the editor answers with an error (or the request
// cannot be sent), and thrown by a handler to answer its own request with an error.
class RequestFailure : public std::runtime_error {
 public:
  explicit RequestFailure(ResponseError error)
      : std::runtime_error(error.message), error_(std::move(error)) {}
  const ResponseError& error() const { return error_; }

 private:
  ResponseError error_;
};

// A frame that owns the output: write() (or the destructor) writes it, with whatever was queued
// behind it meanwhile, and hands the output back. Empty when the writer thread sends the frame.
class ClaimedWrite {
 public:
  ClaimedWrite() = default;
  ClaimedWrite(std::shared_ptr<detail::Channel> channel, std::string frame)
      : channel_(std::move(channel)), frame_(std::move(frame)) {}
  ClaimedWrite(ClaimedWrite&& other) noexcept = default;
  ClaimedWrite& operator=(ClaimedWrite&& other) = delete;
  ClaimedWrite(const ClaimedWrite&) = delete;
  ClaimedWrite& operator=(const ClaimedWrite&) = delete;
  ~ClaimedWrite() { write(); }

  void write();

 private:
  std::shared_ptr<detail::Channel> channel_;
  std::string frame_;
};

class Client {
 public:
  Client() = default;  // a handle connected to nothing: everything is dropped
  explicit Client(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

  // Hands the notification over for sending; completes once it is queued.
  asio::awaitable<void> send_notification(std::string method, Json params) const;
  // Gives the notification its place in the output at once, after everything handed over before.
  // When nothing else is being written, the frame comes back, and the calling thread writes it
  // itself (once it has let go of its locks) instead of waking the writer thread; the write blocks
  // while the editor reads nothing, so this is for pool threads, never the handler thread.
  [[nodiscard]] ClaimedWrite queue_notification(std::string_view method, const Json& params) const;
  // Sends a request and waits for the editor's answer; throws RequestFailure on an error answer,
  // before initialization, or when the connection ends first.
  asio::awaitable<Json> send_request(std::string method, Json params) const;

  asio::awaitable<void> log_message(MessageType type, std::string message) const;
  asio::awaitable<void> show_message(MessageType type, std::string message) const;
  asio::awaitable<void> publish_diagnostics(PublishDiagnosticsParams params) const;
  asio::awaitable<Json> register_capability(RegistrationParams params) const;

 private:
  std::shared_ptr<detail::Channel> channel_;
};

}  // namespace quilm::lspfw
