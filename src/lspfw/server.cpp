#include "lspfw/server.hpp"

#include "lspfw/framing.hpp"
#include "lspfw/methods.hpp"
#include "runtime/async_mutex.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quilm::lspfw {

// ---------------------------------------------------------------------------------------------
// Router

void Router::on_request_json(std::string method, RequestHandler handler) {
  if (standard_method_kind(method) == MethodKind::Notification) {
    throw std::logic_error("method is a notification: " + method);
  }
  requests_[std::move(method)] = std::move(handler);
}

void Router::on_notification_json(std::string method, NotificationHandler handler) {
  if (standard_method_kind(method) == MethodKind::Request) {
    throw std::logic_error("method is a request: " + method);
  }
  notifications_[std::move(method)] = std::move(handler);
}

const RequestHandler* Router::find_request(std::string_view method) const {
  auto it = requests_.find(method);
  return it == requests_.end() ? nullptr : &it->second;
}

const NotificationHandler* Router::find_notification(std::string_view method) const {
  auto it = notifications_.find(method);
  return it == notifications_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Writer: one thread at a time owns the output, so frames never interleave. The writer thread
// writes what the handler thread queues (handlers never block on the output); a pool thread that
// finds the output idle writes its frame itself rather than waking the writer thread.

namespace {

// `socket` starts true and is cleared once the output turns out not to be one (a pipe): its later
// writes then skip the failing send.
bool write_all(int fd, std::string_view bytes, bool& socket) {
  while (!bytes.empty()) {
    ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
    if (socket && n < 0 && errno == ENOTSOCK) socket = false;
    if (!socket) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { close(); }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  // Frames go out whole, in the order they were handed over.
  void enqueue(std::string frame) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    queue_.push_back(std::move(frame));
    if (!busy_) cv_.notify_one();
  }

  // Like enqueue, but when nothing is queued or being written the frame is given back to the
  // caller, who now owns the output: it writes the frame with `write_claimed` (a blocking write,
  // so for pool threads only), which saves waking the writer thread.
  std::optional<std::string> enqueue_or_claim(std::string frame) {
    std::lock_guard lock(mutex_);
    if (closing_) return std::nullopt;
    if (busy_ || !queue_.empty()) {
      queue_.push_back(std::move(frame));
      return std::nullopt;
    }
    busy_ = true;
    return frame;
  }

  // Writes a frame claimed by enqueue_or_claim, then whatever was queued meanwhile, and gives the
  // output back.
  void write_claimed(const std::string& frame) {
    write_frame(frame);
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
      std::deque<std::string> batch;
      batch.swap(queue_);
      lock.unlock();
      for (const auto& queued : batch) write_frame(queued);
      lock.lock();
    }
    busy_ = false;
    // Nothing is queued now: only close() waits for the output to come back.
    if (closing_) cv_.notify_all();
  }

  // Writes what is queued (after a claimed write under way), then stops.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !busy_; });
  }

 private:
  void run() {
    for (;;) {
      std::deque<std::string> batch;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !busy_ && (closing_ || !queue_.empty()); });
        if (queue_.empty()) return;
        batch.swap(queue_);
        busy_ = true;
      }
      for (const auto& frame : batch) write_frame(frame);
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
  }

  // Called by the output's one owner: after a failed write nothing more is written.
  void write_frame(std::string_view frame) {
    if (!broken_) broken_ = !write_all(fd_, frame, socket_);
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  // Whether a thread owns the output: the writer thread with a batch, or a claimed write.
  bool busy_ = false;
  bool closing_ = false;
  // Touched only by the output's owner.
  bool broken_ = false;
  bool socket_ = true;
  std::thread thread_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel: what the client handle shares with the server.

namespace detail {

struct PendingResponse {
  runtime::Event done;
  std::optional<Json> result;
  std::optional<ResponseError> error;
};

struct Channel {
  explicit Channel(Writer& writer) : writer(&writer), output(&writer) {}

  void send(std::string body) {
    std::lock_guard lock(mutex);
    if (writer != nullptr) writer->enqueue(frame_message(body));
  }

  // The server's own notifications are dropped until the answer to `initialize` is queued; the
  // check and the queueing happen under one lock with `queue_initialize_answer`, so a notification
  // is either dropped before the answer or written after it.
  void send_if_initialized(std::string body) {
    std::lock_guard lock(mutex);
    if (initialized && !exited && writer != nullptr) writer->enqueue(frame_message(body));
  }

  // The same, but when the output is idle the frame comes back to be written by the caller, who
  // now owns the output (the writer waits for that write before it closes).
  std::optional<std::string> queue_or_claim_if_initialized(std::string body) {
    std::string frame = frame_message(body);
    std::lock_guard lock(mutex);
    if (!initialized || exited || writer == nullptr) return std::nullopt;
    return writer->enqueue_or_claim(std::move(frame));
  }

  // After `exit` nobody reads what the server says of its own accord: its notifications are
  // dropped and its requests fail.
  void mark_exited() {
    {
      std::lock_guard lock(mutex);
      exited = true;
    }
    fail_pending();
  }

  void queue_initialize_answer(std::string body) {
    std::lock_guard lock(mutex);
    if (writer != nullptr) writer->enqueue(frame_message(body));
    initialized = true;
  }

  bool is_initialized() {
    std::lock_guard lock(mutex);
    return initialized;
  }

  bool open() {
    std::lock_guard lock(mutex);
    return writer != nullptr;
  }

  // Resolves a pending server-to-client request; unknown ids are ignored.
  void resolve(const RequestId& id, std::variant<Json, ResponseError> outcome) {
    const auto* number = std::get_if<std::int64_t>(&id);
    if (number == nullptr) return;
    std::shared_ptr<PendingResponse> pending;
    {
      std::lock_guard lock(mutex);
      auto it = requests.find(*number);
      if (it == requests.end()) return;
      pending = std::move(it->second);
      requests.erase(it);
    }
    if (auto* result = std::get_if<Json>(&outcome)) {
      pending->result = std::move(*result);
    } else {
      pending->error = std::get<ResponseError>(std::move(outcome));
    }
    pending->done.set();
  }

  // Fails every pending request; called when no answer can arrive any more.
  void fail_pending() {
    std::unordered_map<std::int64_t, std::shared_ptr<PendingResponse>> failed;
    {
      std::lock_guard lock(mutex);
      failed.swap(requests);
    }
    for (auto& [id, pending] : failed) {
      pending->error = ResponseError{error_code::kInternalError, "Connection closed", std::nullopt};
      pending->done.set();
    }
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      writer = nullptr;
    }
    fail_pending();
  }

  std::mutex mutex;
  bool initialized = false;
  bool exited = false;
  Writer* writer;
  // The same writer, also once closed: a claimed write finishes on it.
  Writer* const output;
  std::int64_t next_id = 0;
  std::unordered_map<std::int64_t, std::shared_ptr<PendingResponse>> requests;
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Client

asio::awaitable<void> Client::send_notification(std::string method, Json params) const {
  if (channel_) channel_->send_if_initialized(encode_notification(method, params));
  co_return;
}

void ClaimedWrite::write() {
  if (!channel_) return;
  std::shared_ptr<detail::Channel> channel = std::move(channel_);
  channel->output->write_claimed(frame_);
}

ClaimedWrite Client::queue_notification(std::string_view method, const Json& params) const {
  if (!channel_) return {};
  std::optional<std::string> frame =
      channel_->queue_or_claim_if_initialized(encode_notification(method, params));
  if (!frame) return {};
  return ClaimedWrite(channel_, std::move(*frame));
}

asio::awaitable<Json> Client::send_request(std::string method, Json params) const {
  if (!channel_ || !channel_->is_initialized()) {
    throw RequestFailure(
        ResponseError{error_code::kServerNotInitialized, "Server not initialized", std::nullopt});
  }
  auto pending = std::make_shared<detail::PendingResponse>();
  std::int64_t id = 0;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->writer == nullptr || channel_->exited) {
      throw RequestFailure(
          ResponseError{error_code::kInternalError, "Connection closed", std::nullopt});
    }
    id = channel_->next_id++;
    channel_->requests.emplace(id, pending);
    channel_->writer->enqueue(frame_message(encode_request(RequestId{id}, method, params)));
  }
  try {
    co_await pending->done.wait();
  } catch (...) {
    std::lock_guard lock(channel_->mutex);
    channel_->requests.erase(id);
    throw;
  }
  if (pending->error) throw RequestFailure(*pending->error);
  co_return std::move(*pending->result);
}

// Arguments of a co_await are built as named locals first: g++ 12 mishandles temporaries with
// destructors inside a co_await expression.
asio::awaitable<void> Client::log_message(MessageType type, std::string message) const {
  Json params = LogMessageParams{type, std::move(message)};
  co_await send_notification(std::string("window/logMessage"), std::move(params));
}

asio::awaitable<void> Client::show_message(MessageType type, std::string message) const {
  Json params = ShowMessageParams{type, std::move(message)};
  co_await send_notification(std::string("window/showMessage"), std::move(params));
}

asio::awaitable<void> Client::publish_diagnostics(PublishDiagnosticsParams params) const {
  Json json = params;
  co_await send_notification(std::string("textDocument/publishDiagnostics"), std::move(json));
}

asio::awaitable<Json> Client::register_capability(RegistrationParams params) const {
  Json json = params;
  co_return co_await send_request(std::string("client/registerCapability"), std::move(json));
}

// ---------------------------------------------------------------------------------------------
// Server

namespace {

enum class Lifecycle { Uninitialized, Initializing, Running, ShutDown, Exited };

using Incoming = std::variant<RequestMessage, NotificationMessage>;

// A message of this size or more is decoded on a thread of its own, so the messages behind it that
// are about other documents do not wait for it (a document of a hundred megabytes, mostly escapes,
// takes a good part of a second).
constexpr std::size_t kDecodeAsideBytes = std::size_t{1} << 20;

// The place in the queue of a message being decoded aside, and the document it is about (none when
// its text does not tell plainly).
struct Decoding {
  std::uint64_t ticket = 0;
  std::optional<std::string> document;
};

using Queued = std::variant<RequestMessage, NotificationMessage, Decoding>;

// The document a queued message is about; none for one about no document in particular.
std::optional<std::string> document_of(const Queued& entry) {
  if (const auto* r = std::get_if<RequestMessage>(&entry)) return message_document(r->params);
  if (const auto* n = std::get_if<NotificationMessage>(&entry)) return message_document(n->params);
  return std::get<Decoding>(entry).document;
}

ResponseError make_error(int code, std::string message) {
  return ResponseError{code, std::move(message), std::nullopt};
}

}  // namespace

struct Server::Impl {
  struct Running {
    asio::cancellation_signal cancel;
    bool cancel_requested = false;
    // Answered as cancelled when the cancellation came, its slot given back: whatever its handler
    // gives later is dropped.
    bool answered = false;
  };

  Impl(asio::io_context& io, int input_fd, int output_fd, ServerOptions options)
      : io(io),
        input_fd(input_fd),
        writer(output_fd),
        options(options),
        channel(std::make_shared<detail::Channel>(writer)) {
    if (::pipe(wake_pipe) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }

  ~Impl() {
    stop_reader();
    stop_decoder();
    writer.close();
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
  }

  // --- threads ---------------------------------------------------------------------------

  void read_loop() {
    FrameDecoder decoder;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      pollfd fds[2] = {{input_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) return;  // asked to stop: post nothing more
      ssize_t n = ::read(input_fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      std::deque<FrameEvent> events = decoder.take_events();
      if (events.empty()) continue;
      // Decoded here, not on the handler thread: a message of a hundred megabytes takes a while
      // to read, and the handler thread answers the requests that came before it meanwhile. The
      // body's storage becomes the document's text.
      std::vector<Arrival> arrivals;
      arrivals.reserve(events.size());
      std::vector<std::pair<std::uint64_t, std::string>> aside;
      const bool queued_before = undispatched.fetch_add(events.size()) != 0;
      for (FrameEvent& event : events) {
        if (auto* frame = std::get_if<FrameBody>(&event);
            frame != nullptr && frame->body.size() >= kDecodeAsideBytes) {
          const std::uint64_t ticket = next_ticket++;
          arrivals.emplace_back(Decoding{ticket, skimmed_document(frame->body)});
          aside.emplace_back(ticket, std::move(frame->body));
        } else if (frame != nullptr) {
          arrivals.emplace_back(decode_message(std::move(frame->body)));
          if (arrival_hook)
            arrival_hook(std::get<IncomingMessage>(arrivals.back()),
                         queued_before || arrivals.size() > 1);
        } else if (auto* error = std::get_if<FrameHeaderError>(&event)) {
          arrivals.emplace_back(std::move(*error));
        } else {
          arrivals.emplace_back(std::move(std::get<FrameTooLarge>(event)));
        }
      }
      // The messages of one read in one post: one wake-up of the handler thread, and none of
      // them is handled before the others are in its queue.
      asio::post(io, [this, arrivals = std::move(arrivals)]() mutable {
        std::size_t queued = 0;
        for (Arrival& arrival : arrivals) queued += on_frame(std::move(arrival)) ? 1 : 0;
        undispatched.fetch_sub(arrivals.size() - queued);
        start_idle_work();
      });
      // Handed over once their places are posted: what the decoder posts comes after them.
      for (auto& [ticket, body] : aside) decode_aside(ticket, std::move(body));
    }
    asio::post(io, [this] { on_input_end(); });
  }

  void decode_aside(std::uint64_t ticket, std::string body) {
    {
      std::lock_guard lock(aside_mutex);
      aside_bodies.emplace_back(ticket, std::move(body));
    }
    aside_ready.notify_one();
    if (!decoder.joinable()) decoder = std::thread([this] { decode_loop(); });
  }

  void decode_loop() {
    for (;;) {
      std::pair<std::uint64_t, std::string> next;
      {
        std::unique_lock lock(aside_mutex);
        aside_ready.wait(lock, [this] { return decoder_stopping || !aside_bodies.empty(); });
        if (decoder_stopping) return;
        next = std::move(aside_bodies.front());
        aside_bodies.pop_front();
      }
      // Not told to the arrival hook: that is the reader's, and a message this big is no edit a
      // worker could be woken ahead for.
      if (decode_aside_hook) decode_aside_hook();
      IncomingMessage message = decode_message(std::move(next.second));
      asio::post(io, [this, ticket = next.first, message = std::move(message)]() mutable {
        on_decoded(ticket, std::move(message));
      });
    }
  }

  void stop_decoder() {
    {
      std::lock_guard lock(aside_mutex);
      decoder_stopping = true;
    }
    aside_ready.notify_all();
    if (decoder.joinable()) decoder.join();
  }

  void stop_reader() {
    if (!reader.joinable()) return;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], &byte, 1);
    reader.join();
  }

  // --- incoming --------------------------------------------------------------------------

  // What the reader hands the handler thread: a decoded message, the place of one decoded aside,
  // or a frame it could not take.
  using Arrival = std::variant<IncomingMessage, Decoding, FrameHeaderError, FrameTooLarge>;

  // Whether the message went into the queue (it stays counted in `undispatched` until it leaves).
  bool on_frame(Arrival event) {
    if (finished || stopping) return false;
    // The server has exited: any further message ends the process.
    if (state == Lifecycle::Exited) {
      stop_serving();
      return false;
    }
    if (auto* error = std::get_if<FrameHeaderError>(&event)) {
      send_error(nullptr, make_error(error_code::kParseError, "Parse error: " + error->reason));
      return false;
    }
    if (auto* large = std::get_if<FrameTooLarge>(&event)) {
      // Skipped unread: answered under its id when the first bytes name it.
      const std::optional<RequestId> id = readable_id(large->start);
      send_error(id ? to_json_id(*id) : Json(nullptr),
                 make_error(error_code::kInvalidRequest,
                            "Message too large: " + std::to_string(large->length) +
                                " bytes, over the limit of " +
                                std::to_string(FrameDecoder::kMaxBodyBytes) + " bytes"));
      return false;
    }
    if (auto* decoding = std::get_if<Decoding>(&event)) {
      queue.emplace_back(std::move(*decoding));
      drain();
      return true;
    }
    IncomingMessage& message = std::get<IncomingMessage>(event);
    bool queued = false;
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, InvalidMessage>) {
            send_error(m.id, m.error);
          } else if constexpr (std::is_same_v<M, ResponseMessage>) {
            channel->resolve(m.id, std::move(m.outcome));
          } else if constexpr (std::is_same_v<M, NotificationMessage>) {
            if (m.method == "$/cancelRequest") {
              cancel(m.params);
            } else {
              queue.emplace_back(std::move(m));
              queued = true;
              drain();
            }
          } else if constexpr (std::is_same_v<M, RequestMessage>) {
            queue.emplace_back(std::move(m));
            queued = true;
            drain();
          }
        },
        message);
    return queued;
  }

  // A message decoded aside takes its place in the queue; one that is no request or notification
  // is dealt with now, as it would have been on arrival.
  void on_decoded(std::uint64_t ticket, IncomingMessage message) {
    const auto place = std::find_if(queue.begin(), queue.end(), [&](const Queued& entry) {
      const auto* decoding = std::get_if<Decoding>(&entry);
      return decoding != nullptr && decoding->ticket == ticket;
    });
    if (place == queue.end()) return;  // the queue was dropped: the server is stopping
    if (auto* r = std::get_if<RequestMessage>(&message)) {
      *place = std::move(*r);
    } else if (auto* n = std::get_if<NotificationMessage>(&message);
               n != nullptr && n->method != "$/cancelRequest") {
      *place = std::move(*n);
    } else {
      queue.erase(place);
      undispatched.fetch_sub(1);
      if (finished || stopping) return;
      on_frame(std::move(message));
    }
    drain();
  }

  void on_input_end() {
    input_ended = true;
    channel->fail_pending();
    drain();
  }

  // --- dispatch --------------------------------------------------------------------------

  // Whether the message, dispatched now, would start a handler (and so needs a free slot).
  bool starts_handler(const Queued& message) const {
    if (std::holds_alternative<Decoding>(message)) return false;
    if (const auto* r = std::get_if<RequestMessage>(&message)) {
      if (r->method == "initialize") return state == Lifecycle::Uninitialized;
      return state == Lifecycle::Running && router.find_request(r->method) != nullptr;
    }
    const auto& n = std::get<NotificationMessage>(message);
    return n.method != "exit" && state == Lifecycle::Running &&
           router.find_notification(n.method) != nullptr;
  }

  // Dispatches in arrival order, except past a message still being decoded: a message about another
  // document goes ahead of it; one about the same document waits, and one about no document in
  // particular waits with every message after it.
  void drain() {
    while (!stopping) {
      const std::optional<std::size_t> next = next_to_dispatch();
      if (!next) break;
      if (starts_handler(queue[*next]) && in_flight >= options.max_in_flight) break;
      Queued message = std::move(queue[*next]);
      queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(*next));
      undispatched.fetch_sub(1);
      if (auto* r = std::get_if<RequestMessage>(&message)) {
        dispatch_request(std::move(*r));
      } else {
        dispatch_notification(std::move(std::get<NotificationMessage>(message)));
      }
    }
    start_idle_work();
    finish_if_done();
  }

  // The work held back while messages kept coming, once none waits: each task runs like a
  // notification's handler (cancelled at `exit`, waited for before serving ends), but in no slot.
  void start_idle_work() {
    if (!idle_hook || stopping || finished || state == Lifecycle::Exited || !queue.empty() ||
        undispatched.load() != 0)
      return;
    for (asio::awaitable<void>& work : idle_hook()) {
      ++background;
      const std::uint64_t key = next_notification++;
      auto entry = std::make_shared<Running>();
      running_notifications[key] = entry;
      auto done = [this, key](std::exception_ptr) {
        running_notifications.erase(key);
        --background;
        drain();
      };
      asio::co_spawn(io, std::move(work),
                     asio::bind_cancellation_slot(entry->cancel.slot(), std::move(done)));
    }
  }

  std::optional<std::size_t> next_to_dispatch() const {
    if (queue.empty()) return std::nullopt;
    if (!std::holds_alternative<Decoding>(queue.front())) return 0;
    std::unordered_set<std::string> held;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      std::optional<std::string> document = document_of(queue[i]);
      if (!document) return std::nullopt;
      if (std::holds_alternative<Decoding>(queue[i]) || held.contains(*document)) {
        held.insert(std::move(*document));
        continue;
      }
      return i;
    }
    return std::nullopt;
  }

  void dispatch_request(RequestMessage r) {
    Json id = to_json_id(r.id);
    bool is_initialize = r.method == "initialize";
    if (is_initialize && state != Lifecycle::Uninitialized) {
      return send_error(id, make_error(error_code::kInvalidRequest, "Invalid request"));
    }
    if (!is_initialize && (state == Lifecycle::Uninitialized || state == Lifecycle::Initializing)) {
      return send_error(id,
                        make_error(error_code::kServerNotInitialized, "Server not initialized"));
    }
    if (state != Lifecycle::Running && !is_initialize) {
      return send_error(id, make_error(error_code::kInvalidRequest, "Invalid request"));
    }
    const RequestHandler* handler = router.find_request(r.method);
    if (handler == nullptr) {
      return send_error(id, make_error(error_code::kMethodNotFound, "Method not found"));
    }
    std::optional<asio::awaitable<Json>> work;
    try {
      work.emplace((*handler)(r.params));
    } catch (const std::exception& e) {
      return send_error(
          id, make_error(error_code::kInvalidParams, std::string("Invalid params: ") + e.what()));
    }
    if (is_initialize) state = Lifecycle::Initializing;
    if (r.method == "shutdown") state = Lifecycle::ShutDown;

    auto entry = std::make_shared<Running>();
    running[r.id] = entry;
    ++in_flight;
    auto done = [this, id = r.id, entry, is_initialize](std::exception_ptr error, Json result) {
      on_request_done(id, *entry, error, std::move(result), is_initialize);
    };
    asio::co_spawn(io, std::move(*work),
                   asio::bind_cancellation_slot(entry->cancel.slot(), std::move(done)));
  }

  void on_request_done(const RequestId& id, const Running& entry, std::exception_ptr error,
                       Json result, bool is_initialize) {
    if (entry.answered) {
      --detached;
      finish_if_done();
      return;
    }
    running.erase(id);
    --in_flight;
    Json wire_id = to_json_id(id);
    // A cancelled request is answered as cancelled, also when its handler finished after all
    // (work on another thread notices no cancellation). `initialize` keeps its outcome: the
    // lifecycle follows it.
    if (entry.cancel_requested && !is_initialize) {
      send_error(wire_id, make_error(error_code::kRequestCancelled, "Request cancelled"));
    } else if (!error) {
      if (is_initialize) {
        state = Lifecycle::Running;
        channel->queue_initialize_answer(encode_result(wire_id, result));
      } else {
        send(encode_result(wire_id, result));
      }
    } else {
      send_error(wire_id, error_answer(error, entry.cancel_requested));
      if (is_initialize) state = Lifecycle::Uninitialized;
    }
    drain();
  }

  static ResponseError error_answer(std::exception_ptr error, bool cancelled) {
    if (cancelled) return make_error(error_code::kRequestCancelled, "Request cancelled");
    try {
      std::rethrow_exception(error);
    } catch (const RequestFailure& failure) {
      return failure.error();
    } catch (const std::exception& e) {
      return make_error(error_code::kInternalError, std::string("Internal error: ") + e.what());
    } catch (...) {
      return make_error(error_code::kInternalError, "Internal error");
    }
  }

  void dispatch_notification(NotificationMessage n) {
    if (n.method == "exit") {
      state = Lifecycle::Exited;
      stop_handlers();
      if (!queue.empty()) stop_serving();
      return;
    }
    if (state != Lifecycle::Running) return;
    const NotificationHandler* handler = router.find_notification(n.method);
    if (handler == nullptr) return;
    std::optional<asio::awaitable<void>> work;
    try {
      work.emplace((*handler)(n.params));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Dropped %s notification: invalid params: %s\n", n.method.c_str(),
                   e.what());
      // The editor's view and the server's may now differ (a change not applied): its log says so.
      channel->send_if_initialized(encode_notification(
          "window/logMessage",
          LogMessageParams{MessageType::Warning, "Dropped " + n.method +
                                                     " notification: invalid params: " + e.what()}));
      return;
    }
    ++in_flight;
    const std::uint64_t key = next_notification++;
    auto entry = std::make_shared<Running>();
    running_notifications[key] = entry;
    auto done = [this, method = n.method, key](std::exception_ptr error) {
      running_notifications.erase(key);
      --in_flight;
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          if (state != Lifecycle::Exited)
            std::fprintf(stderr, "Handler of %s failed: %s\n", method.c_str(), e.what());
        } catch (...) {
        }
      }
      drain();
    };
    asio::co_spawn(io, std::move(*work),
                   asio::bind_cancellation_slot(entry->cancel.slot(), std::move(done)));
  }

  void cancel(const Json& params) {
    if (state != Lifecycle::Running && state != Lifecycle::ShutDown) return;
    if (!params.is_object() || !params.contains("id")) return;
    auto id = request_id_from_json(params["id"]);
    if (!id) return;
    if (auto it = running.find(*id); it != running.end()) {
      std::shared_ptr<Running> entry = it->second;
      entry->cancel_requested = true;
      entry->cancel.emit(asio::cancellation_type::terminal);
      // Behind the handler's own unwinding, when its wait heeds the signal (its guards are then
      // released before the answer goes out).
      asio::post(io, [this, id = *id, entry] { answer_cancelled(id, entry); });
      return;
    }
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      auto* r = std::get_if<RequestMessage>(&*it);
      if (r != nullptr && r->id == *id) {
        Json wire_id = to_json_id(r->id);
        queue.erase(it);
        send_error(wire_id, make_error(error_code::kRequestCancelled, "Request cancelled"));
        return;
      }
    }
  }

  // A handler still running once its cancellation was asked for waits for work elsewhere (an
  // evaluation on a worker), which notices the cancellation only when it ends: the request is
  // answered now and its slot given back, and the handler ends on its own, its result dropped.
  // `initialize` keeps its outcome: the lifecycle follows it.
  void answer_cancelled(const RequestId& id, const std::shared_ptr<Running>& entry) {
    auto it = running.find(id);
    if (it == running.end() || it->second != entry || state != Lifecycle::Running) return;
    running.erase(it);
    entry->answered = true;
    --in_flight;
    ++detached;
    send_error(to_json_id(id), make_error(error_code::kRequestCancelled, "Request cancelled"));
    drain();
  }

  // After `exit`, nothing the handlers still do is wanted: each stops at its next wait (requests
  // are answered as cancelled), the server's own messages are dropped, and the exit hook stops
  // what runs elsewhere, so the process ends as soon as the input does.
  void stop_handlers() {
    channel->mark_exited();
    // Copied first: a handler that ends at once leaves its map while the signals go out.
    std::vector<std::shared_ptr<Running>> entries;
    for (auto& [id, entry] : running) {
      entry->cancel_requested = true;
      entries.push_back(entry);
    }
    for (auto& [key, entry] : running_notifications) entries.push_back(entry);
    for (const auto& entry : entries) entry->cancel.emit(asio::cancellation_type::terminal);
    if (exit_hook) exit_hook();
  }

  // --- output and end --------------------------------------------------------------------

  void send(std::string body) { writer.enqueue(frame_message(body)); }
  void send_error(const Json& id, const ResponseError& error) { send(encode_error(id, error)); }

  void stop_serving() {
    stopping = true;
    queue.clear();
    channel->fail_pending();
    finish_if_done();
  }

  void finish_if_done() {
    if (finished || in_flight != 0 || detached != 0 || background != 0) return;
    if (!stopping && !(input_ended && queue.empty())) return;
    finished = true;
    channel->close();
    work_guard.reset();
    io.stop();
  }

  asio::io_context& io;
  int input_fd;
  Writer writer;
  ServerOptions options;
  std::shared_ptr<detail::Channel> channel;
  Router router;
  int wake_pipe[2] = {-1, -1};
  std::thread reader;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_guard;

  // Owned by the handler thread.
  Lifecycle state = Lifecycle::Uninitialized;
  std::deque<Queued> queue;
  std::map<RequestId, std::shared_ptr<Running>> running;
  std::map<std::uint64_t, std::shared_ptr<Running>> running_notifications;
  std::uint64_t next_notification = 0;
  std::function<void()> exit_hook;
  // Set before serving, called by the reader.
  std::function<void(const IncomingMessage&, bool)> arrival_hook;
  // Messages read and not yet dispatched (on their way to the handler thread, or in `queue`).
  std::atomic<std::size_t> undispatched{0};
  // Messages decoded aside, in arrival order, and the thread that decodes them (started with the
  // first).
  std::uint64_t next_ticket = 0;  // the reader's
  std::mutex aside_mutex;
  std::condition_variable aside_ready;
  std::deque<std::pair<std::uint64_t, std::string>> aside_bodies;
  bool decoder_stopping = false;
  std::thread decoder;
  std::function<void()> decode_aside_hook;  // set before serving
  std::size_t in_flight = 0;
  // Handlers of requests answered as cancelled that have not ended yet.
  std::size_t detached = 0;
  // Tasks the idle hook gave that have not ended yet.
  std::size_t background = 0;
  std::function<std::vector<asio::awaitable<void>>()> idle_hook;  // set before serving
  bool input_ended = false;
  bool stopping = false;
  bool finished = false;
};

Server::Server(asio::io_context& io, int input_fd, int output_fd, ServerOptions options)
    : impl_(std::make_unique<Impl>(io, input_fd, output_fd, options)) {}

Server::~Server() = default;

Client Server::client() const { return Client(impl_->channel); }

Router& Server::router() { return impl_->router; }

void Server::on_exit(std::function<void()> hook) { impl_->exit_hook = std::move(hook); }

void Server::on_arrival(std::function<void(const IncomingMessage&, bool)> hook) {
  impl_->arrival_hook = std::move(hook);
}

void Server::on_idle(std::function<std::vector<asio::awaitable<void>>()> hook) {
  impl_->idle_hook = std::move(hook);
}

bool Server::messages_waiting() const { return impl_->undispatched.load() != 0; }

void Server::on_decode_aside(std::function<void()> hook) {
  impl_->decode_aside_hook = std::move(hook);
}

void Server::serve() {
  Impl& s = *impl_;
  s.work_guard.emplace(s.io.get_executor());
  s.writer.start();
  s.reader = std::thread([&s] { s.read_loop(); });
  while (!s.finished) {
    try {
      s.io.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Unexpected error on the handler thread: %s\n", e.what());
    }
    if (!s.finished) s.io.restart();
  }
  s.stop_reader();
  s.stop_decoder();
  s.writer.close();
}

}  // namespace quilm::lspfw
