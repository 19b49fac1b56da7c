/*
 * Turns a storage write request into an awaitable. The request's ready callback posts the
 * coroutine's resumption to the coroutine's own executor, and the resumed coroutine then takes the
 * access out of the request.
 */
#include "runtime/storage_access.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <optional>

namespace quilm::runtime {

asio::awaitable<inc::WriteAccess> write_access(inc::Storage& storage) {
  // Lives in the coroutine frame, so it outlives the suspension; it is filled during initiation.
  std::optional<inc::WriteRequest> request;
  auto initiation = [&storage, &request](auto handler) {
    auto home = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    // The ready callback is copyable; the handler is not.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    request.emplace(storage, [shared, home] {
      // Posted rather than called, so the caller resumes on its own executor whichever thread
      // reports readiness.
      asio::post(home, [shared]() mutable { std::move (*shared)(); });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                       asio::use_awaitable);
  // Read only after resumption, once the ready callback has fired.
  co_return request->take();
}

}  // namespace quilm::runtime
