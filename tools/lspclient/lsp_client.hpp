// A small LSP client for driving a server over pipes: starts the server binary (or wraps given
// file descriptors), sends framed messages or raw bytes, and reads responses and notifications
// with a timeout; and applies the text edits of an answer to a text as an editor does. Used by the
// demo tool, the end-to-end tests and the storm.
#pragma once

#include "lspfw/framing.hpp"
#include "lspfw/json.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quilm::lspclient {

using Json = lspfw::Json;
using namespace std::chrono_literals;

class LspClient {
 public:
  // Starts `binary` with its standard input and output connected to this client; its standard
  // error goes to `stderr_path` when given (otherwise it is inherited).
  static LspClient spawn(const std::string& binary, const std::vector<std::string>& args = {},
                         const std::string& stderr_path = "");
  // Wraps descriptors of an already running server (owned from now on).
  LspClient(int to_server, int from_server);
  LspClient(LspClient&& other) noexcept;
  LspClient& operator=(LspClient&&) = delete;
  ~LspClient();

  // Sends a request and returns its id.
  std::int64_t request(const std::string& method, const Json& params = nullptr);
  void notify(const std::string& method, const Json& params = nullptr);
  void send(const Json& message);
  void send_raw(const std::string& bytes);
  // Closes the server's input (the editor closing the pipe).
  void close_input();

  // The next message from the server, or none when the timeout passes or the output ends. A
  // request of the server is answered with a null result when `answer_requests` is set.
  std::optional<Json> read_message(std::chrono::milliseconds timeout = 5s);
  // Reads until the response to `id` arrives; other messages are kept in the backlog. The waits
  // for what must come default to a minute: a sanitized server at load 30 is many times slower.
  std::optional<Json> wait_response(std::int64_t id, std::chrono::milliseconds timeout = 60s);
  std::optional<Json> wait_response(const Json& id, std::chrono::milliseconds timeout = 60s);
  // The first notification (or server request) with this method, taken from the backlog or read
  // next; messages read meanwhile are kept in the backlog. `match` narrows it down (e.g. to a URI).
  std::optional<Json> wait_notification(const std::string& method,
                                        std::chrono::milliseconds timeout = 60s,
                                        const std::function<bool(const Json&)>& match = {});
  // Messages seen by wait_response or wait_notification that were not theirs, in arrival order.
  std::deque<Json>& backlog() { return backlog_; }
  // Reads everything until the output ends or the timeout passes.
  std::vector<Json> drain(std::chrono::milliseconds timeout);

  // Waits for the server process to end; its exit status, or none on timeout (or when this
  // client did not start the process). -1 when it was killed by a signal. The default is long:
  // a sanitized server on a busy machine takes seconds to end.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 60s);
  // Closes both pipes (the editor going away) and waits for the server to end: its exit status as
  // wait_exit gives it, or none when it did not end in time, in which case it is killed.
  std::optional<int> close_and_wait(std::chrono::milliseconds timeout);
  // Whether this client started a process that has not been waited for yet.
  bool process_running() const { return pid_ > 0; }
  // Whether the server wrote any byte at all.
  bool received_anything() const { return received_any_; }
  bool output_ended() const { return output_ended_; }

  bool answer_requests = true;

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  int to_server_ = -1;
  int from_server_ = -1;
  pid_t pid_ = -1;
  std::int64_t next_id_ = 1;
  lspfw::FrameDecoder decoder_;
  std::deque<Json> ready_;
  std::deque<Json> backlog_;
  bool received_any_ = false;
  bool output_ended_ = false;
};

// `text` after a list of the protocol's text edits, applied as an editor applies them: all placed
// on the text as it was, from the last. Positions are read as byte offsets on its lines, which
// holds for ASCII texts only (a place past a line's end, or past the last line, is the text's end).
std::string with_text_edits(std::string text, const Json& edits);

}  // namespace quilm::lspclient
