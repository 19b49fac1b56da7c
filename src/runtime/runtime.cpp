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
    explicit Impl(unsigned threads) : pool(threads) {}
    asio::io_context handlers{1};
    asio::thread_pool pool;
};

Runtime::Runtime(unsigned pool_threads) {
    unsigned threads = pool_threads != 0 ? pool_threads : std::max(1u, std::thread::hardware_concurrency());
    impl_ = std::make_unique<Impl>(threads);
}

Runtime::~Runtime() {
    if (impl_) shutdown();
}

asio::io_context& Runtime::handler_context() { return impl_->handlers; }
asio::thread_pool& Runtime::pool() { return impl_->pool; }

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(impl_->pool, std::move(task), [](std::exception_ptr) {});
}

void Runtime::shutdown() { impl_->pool.join(); }

asio::awaitable<void> run_blocking_void(asio::thread_pool& pool, std::function<void()> work) {
    // No cancellation slot is armed: the work refers to the caller's frame, so the caller must not
    // resume before it is done.
    auto initiation = [&pool, &work](auto handler) {
        auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(pool, [handler = std::move(handler), home, work = std::move(work)]() mutable {
            work();
            asio::post(home, std::move(handler));
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
}

}  // namespace quilm::runtime
