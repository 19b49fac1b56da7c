#include "runtime/runtime.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <thread>

namespace quilm::runtime {

struct Runtime::Impl {
  Impl(unsigned workers, unsigned blocking) : workers(workers), blocking(blocking) {}
  asio::io_context handlers{1};
  asio::thread_pool workers;
  asio::thread_pool blocking;
};

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads) {
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(worker_threads != 0 ? worker_threads : processors,
                                 blocking_threads != 0 ? blocking_threads : processors);
}

Runtime::~Runtime() {
  if (impl_) shutdown();
}

asio::io_context& Runtime::handler_context() { return impl_->handlers; }
asio::thread_pool& Runtime::workers() { return impl_->workers; }
asio::thread_pool& Runtime::blocking_pool() { return impl_->blocking; }

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(impl_->workers, std::move(task), [](std::exception_ptr) {});
}

void Runtime::shutdown() {
  impl_->workers.join();
  impl_->blocking.join();
}

asio::awaitable<void> run_blocking_void(asio::thread_pool& pool, std::function<void()> work) {
  // No cancellation slot is armed: the work refers to the caller's frame, so the caller must not
  // resume before it is done.
  auto initiation = [&pool, &work](auto handler) {
    auto home = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    asio::post(pool, [handler = std::move(handler), home, work = std::move(work)]() mutable {
      work();
      asio::post(home, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                       asio::use_awaitable);
}

}  // namespace quilm::runtime
