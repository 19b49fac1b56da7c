// The protocol service: routes incoming requests and notifications to handler coroutines on the
// handler thread, enforces the lifecycle (initialize, shutdown, exit), at most a fixed number of
// handlers in flight, $/cancelRequest, and answers malformed input with JSON-RPC errors. Messages
// are dispatched in arrival order, except that one about a document may go ahead of a big message
// about another document while that one is still being decoded.
#pragma once

#include "lspfw/client.hpp"
#include "lspfw/json.hpp"
#include "lspfw/jsonrpc.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace asio {
class io_context;
}

namespace quilm::lspfw {

// Decodes the params (throwing DecodeError) and returns the handler's coroutine, not yet started.
// A notification's params are the message's own: a handler may take what it keeps out of them.
using RequestHandler = std::function<asio::awaitable<Json>(const Json& params)>;
using NotificationHandler = std::function<asio::awaitable<void>(Json& params)>;

namespace detail {

// Where a document's whole text stands in a notification's params and in their decoded form: it
// is moved, not copied (a document may be a hundred megabytes, and the handler thread would copy it
// while other requests wait).
inline Json* document_text(Json& params, DidOpenTextDocumentParams*) {
  auto document = params.find("textDocument");
  if (document == params.end() || !document->is_object()) return nullptr;
  auto text = document->find("text");
  return text == document->end() ? nullptr : &*text;
}
inline std::string* document_text(DidOpenTextDocumentParams& decoded) {
  return &decoded.text_document.text;
}
inline Json* document_text(Json& params, DidChangeTextDocumentParams*) {
  auto changes = params.find("contentChanges");
  if (changes == params.end() || !changes->is_array() || changes->empty() ||
      !changes->front().is_object())
    return nullptr;
  auto text = changes->front().find("text");
  return text == changes->front().end() ? nullptr : &*text;
}
inline std::string* document_text(DidChangeTextDocumentParams& decoded) {
  return decoded.content_changes.empty() ? nullptr : &decoded.content_changes.front().text;
}

template <class Params>
Params decode_params(const Json& params) {
  if constexpr (std::is_same_v<Params, Json>) {
    return params;
  } else {
    try {
      return params.get<Params>();
    } catch (const nlohmann::json::exception& e) {
      throw DecodeError(e.what());
    }
  }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class F, class Params>
asio::awaitable<Json> run_request(F handler, Params params) {
  auto result = co_await handler(std::move(params));
  using R = decltype(result);
  if constexpr (is_optional<R>::value) {
    co_return result ? Json(*result) : Json(nullptr);
  } else {
    co_return Json(std::move(result));
  }
}

template <class F, class Params>
asio::awaitable<void> run_notification(F handler, Params params) {
  co_await handler(std::move(params));
}

}  // namespace detail

class Router {
 public:
  // handler: Params -> asio::awaitable<R>, R convertible to Json (std::optional<T> gives null
  // when empty, std::nullptr_t gives null).
  template <class Params, class F>
  void on_request(std::string method, F handler) {
    on_request_json(std::move(method), [handler](const Json& params) {
      return detail::run_request(handler, detail::decode_params<Params>(params));
    });
  }
  template <class Params, class F>
  void on_notification(std::string method, F handler) {
    on_notification_json(std::move(method), [handler](Json& params) {
      if constexpr (requires(Json& j, Params* p) { detail::document_text(j, p); }) {
        std::string text;
        Json* field = params.is_object() ? detail::document_text(params, static_cast<Params*>(nullptr))
                                         : nullptr;
        if (field != nullptr && field->is_string()) text = std::move(field->get_ref<std::string&>());
        Params decoded = detail::decode_params<Params>(params);
        if (std::string* into = detail::document_text(decoded)) *into = std::move(text);
        return detail::run_notification(handler, std::move(decoded));
      } else {
        return detail::run_notification(handler, detail::decode_params<Params>(params));
      }
    });
  }

  // Throws std::logic_error when a standard method is registered with the wrong kind.
  void on_request_json(std::string method, RequestHandler handler);
  void on_notification_json(std::string method, NotificationHandler handler);

  const RequestHandler* find_request(std::string_view method) const;
  const NotificationHandler* find_notification(std::string_view method) const;

 private:
  std::map<std::string, RequestHandler, std::less<>> requests_;
  std::map<std::string, NotificationHandler, std::less<>> notifications_;
};

struct ServerOptions {
  std::size_t max_in_flight = 4;
};

class Server {
 public:
  // Serves on the given file descriptors (not owned); handlers run on `io`'s thread.
  Server(asio::io_context& io, int input_fd, int output_fd, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Client client() const;
  Router& router();
  // Called on the handler thread when `exit` arrives, after every running handler was told to
  // stop at its next wait: for work they wait on that this cancellation does not reach (work on
  // other threads). Set before serving.
  void on_exit(std::function<void()> hook);
  // Called on the reader's thread with each message as soon as it is read and decoded, before it
  // is posted to the handler thread (except a message big enough to be decoded on a thread of its
  // own): for work that can start ahead of the handler (waking a
  // worker for what the message will ask). `behind_others`: messages read before it (in the same
  // read, or earlier and still queued) wait to be dispatched, so the handler thread will not come
  // to it at once. It must be quick and must not throw. Set before serving.
  void on_arrival(
      std::function<void(const IncomingMessage& message, bool behind_others)> hook);

  // Called on the handler thread whenever every message read so far has been dispatched (none
  // queued, none on its way from the reader), after a message is dispatched or a handler ends: for
  // work held back while more messages were coming. Each task it gives runs on the handler thread
  // outside the handlers' slots; serving ends only once they have, and `exit` cancels them as it
  // does the handlers. It is not called once the server stops or has exited. Set before serving.
  void on_idle(std::function<std::vector<asio::awaitable<void>>()> hook);
  // Whether messages read wait to be dispatched (queued, or on their way from the reader): the
  // handlers will come to more of them. Any thread.
  bool messages_waiting() const;

  // Called on the thread that decodes big messages aside, before it decodes each: a test's way to
  // hold one while the messages behind it are read. Set before serving.
  void on_decode_aside(std::function<void()> hook);

  // Runs the io_context on the calling thread until the input ends (or a message follows
  // `exit`), every started handler has finished and every answer has been written. Once `exit`
  // has come, running handlers are cancelled and the server's own notifications dropped.
  void serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quilm::lspfw
