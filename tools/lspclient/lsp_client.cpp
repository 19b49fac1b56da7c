/*
 * Runs an LSP server as a child process over two pipes and exchanges framed JSON-RPC messages with
 * it. Each outgoing message is serialized, framed and written whole. Incoming bytes go through
 * `fill`, which polls until a deadline, feeds a frame decoder and queues each parsed body in
 * `ready_`. `read_message` takes messages from that queue one at a time, while the waits first
 * search `backlog_` and then park every message that is not theirs there. Destruction closes both
 * pipes and reaps the child, killing it if it lingers; `with_text_edits` applies protocol edits to
 * a text.
 */
#include "lspclient/lsp_client.hpp"

#include "lspfw/jsonrpc.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quilm::lspclient {
namespace {

// Reads errno at the throw, so it must be called straight after the failing call, before anything
// else can change errno.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

LspClient LspClient::spawn(const std::string& binary, const std::vector<std::string>& args,
                           const std::string& stderr_path) {
  // The server may close its input early; a write to it must fail, not kill the client.
  std::signal(SIGPIPE, SIG_IGN);
  // O_CLOEXEC keeps these descriptors out of the exec'd server; the copies that dup2 places on 0
  // and 1 do not carry the flag, so only they survive execv.
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) fail("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    // If the file cannot be opened, the child keeps the parent's standard error.
    if (!stderr_path.empty()) {
      int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
    }
    // execv wants argv[0] followed by the arguments and a terminating null pointer; the strings
    // outlive the call because the child either execs or exits.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // By now the parent has closed the child's pipe ends, so the server holds the only write end of
  // its output. When it exits, read returns 0 and `fill` marks the output as ended.
  LspClient client(to_child[1], from_child[0]);
  client.pid_ = pid;
  return client;
}

LspClient::LspClient(int to_server, int from_server)
    : to_server_(to_server), from_server_(from_server) {}

// The descriptors and pid are exchanged for -1, so the moved-from object's destructor closes
// nothing and waits for no process.
LspClient::LspClient(LspClient&& other) noexcept
    : answer_requests(other.answer_requests),
      to_server_(std::exchange(other.to_server_, -1)),
      from_server_(std::exchange(other.from_server_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      next_id_(other.next_id_),
      decoder_(std::move(other.decoder_)),
      ready_(std::move(other.ready_)),
      backlog_(std::move(other.backlog_)),
      received_any_(other.received_any_),
      output_ended_(other.output_ended_) {}

LspClient::~LspClient() { close_and_wait(2s); }

// The server's input is closed first so it sees end of input and can exit on its own. If it does
// not end in time, it is killed and then reaped with a blocking waitpid.
std::optional<int> LspClient::close_and_wait(std::chrono::milliseconds timeout) {
  close_input();
  if (from_server_ >= 0) ::close(std::exchange(from_server_, -1));
  // Wrapped descriptors (pid -1) or an already reaped process: there is no child to wait for.
  if (pid_ <= 0) return std::nullopt;
  std::optional<int> status = wait_exit(timeout);
  if (!status) {
    ::kill(pid_, SIGKILL);
    ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }
  return status;
}

// Ids start at 1 and rise by one per request of this client. A null `params` is left out entirely,
// so `request("shutdown")` sends only jsonrpc, id and method.
std::int64_t LspClient::request(const std::string& method, const Json& params) {
  std::int64_t id = next_id_++;
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  send(message);
  return id;
}

void LspClient::notify(const std::string& method, const Json& params) {
  Json message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  send(message);
}

void LspClient::send(const Json& message) {
  send_raw(lspfw::frame_message(lspfw::dump_json(message)));
}

// Loops over partial writes and retries on EINTR. Any other error, such as EPIPE now that SIGPIPE
// is ignored, drops the rest of the bytes. After `close_input` nothing is written.
void LspClient::send_raw(const std::string& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty() && to_server_ >= 0) {
    ssize_t n = ::write(to_server_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server is gone; reading will tell
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LspClient::close_input() {
  if (to_server_ >= 0) ::close(std::exchange(to_server_, -1));
}

// Reads only while nothing is queued, so queued messages come back at once even past the deadline.
// A single read can complete several frames, and all of them are queued. Unparsable bodies are
// queued as {"unparsable": body}, and other decoder events are ignored.
bool LspClient::fill(std::chrono::steady_clock::time_point deadline) {
  char buffer[65536];
  while (ready_.empty() && !output_ended_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative remainder means the deadline has passed; zero still allows one poll that does not
    // block.
    if (left.count() < 0) return false;
    pollfd pfd{from_server_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(from_server_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error both end the output for good; the loop then reports whatever is
    // still queued.
    if (n <= 0) {
      output_ended_ = true;
      break;
    }
    received_any_ = true;
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    for (auto& event : decoder_.take_events()) {
      if (auto* frame = std::get_if<lspfw::FrameBody>(&event)) {
        Json parsed = Json::parse(frame->body, nullptr, false);
        ready_.push_back(parsed.is_discarded() ? Json{{"unparsable", frame->body}} : parsed);
      }
    }
  }
  return !ready_.empty();
}

std::optional<Json> LspClient::read_message(std::chrono::milliseconds timeout) {
  if (!fill(std::chrono::steady_clock::now() + timeout)) return std::nullopt;
  Json message = std::move(ready_.front());
  ready_.pop_front();
  // A message with both a method and an id is a request from the server. It is answered before the
  // caller sees it, so the server is not left waiting.
  if (answer_requests && message.contains("method") && message.contains("id")) {
    send(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", nullptr}});
  }
  return message;
}

std::optional<Json> LspClient::wait_response(std::int64_t id, std::chrono::milliseconds timeout) {
  return wait_response(Json(id), timeout);
}

// A response is a message with an id and no method. Ids are compared as Json, so the int64
// overload matches a numeric id.
std::optional<Json> LspClient::wait_response(const Json& id, std::chrono::milliseconds timeout) {
  // Read already while waiting for another answer.
  for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
    if (!it->contains("method") && it->contains("id") && (*it)["id"] == id) {
      Json found = std::move(*it);
      backlog_.erase(it);
      return found;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamping to zero turns an expired deadline into one last non-blocking look rather than a
    // negative timeout.
    auto message = read_message(std::max(left, std::chrono::milliseconds(0)));
    if (!message) return std::nullopt;
    bool is_response = !message->contains("method") && message->contains("id");
    if (is_response && (*message)["id"] == id) return message;
    // Notifications and other responses stay in the backlog in arrival order for later waits.
    backlog_.push_back(std::move(*message));
  }
}

std::optional<Json> LspClient::wait_notification(const std::string& method,
                                                 std::chrono::milliseconds timeout,
                                                 const std::function<bool(const Json&)>& match) {
  // Server requests carry a method too, so they match as well; `read_message` has already answered
  // them.
  auto wanted = [&](const Json& m) {
    return m.value("method", "") == method && (!match || match(m));
  };
  for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
    if (wanted(*it)) {
      Json found = std::move(*it);
      backlog_.erase(it);
      return found;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto message = read_message(std::max(left, std::chrono::milliseconds(0)));
    if (!message) return std::nullopt;
    if (wanted(*message)) return message;
    backlog_.push_back(std::move(*message));
  }
}

// Ignores the backlog and stops at the first empty read, whether from the timeout or from the end
// of the output.
std::vector<Json> LspClient::drain(std::chrono::milliseconds timeout) {
  std::vector<Json> out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto message = read_message(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now()),
                                              std::chrono::milliseconds(0)))) {
    out.push_back(std::move(*message));
  }
  return out;
}

// Polls with WNOHANG every 5 ms, so a zero timeout checks once. A waitpid error returns none and
// keeps `pid_`.
std::optional<int> LspClient::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

std::size_t offset_of(const std::string& text, const Json& position) {
  std::size_t offset = 0;
  for (int line = position["line"].get<int>(); line > 0; --line) {
    offset = text.find('\n', offset);
    if (offset == std::string::npos) return text.size();
    ++offset;
  }
  return std::min(text.size(), offset + position["character"].get<std::size_t>());
}

}  // namespace

// Every range is turned into offsets on the unchanged text first. Sorting by start, last first,
// means that each replacement leaves the offsets of the edits still to come valid.
std::string with_text_edits(std::string text, const Json& edits) {
  struct Placed {
    std::size_t start, end;
    std::string text;
  };
  std::vector<Placed> placed;
  for (const Json& edit : edits) {
    placed.push_back({offset_of(text, edit["range"]["start"]),
                      offset_of(text, edit["range"]["end"]), edit["newText"].get<std::string>()});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.start > b.start; });
  for (const Placed& p : placed) text.replace(p.start, p.end - p.start, p.text);
  return text;
}

}  // namespace quilm::lspclient
