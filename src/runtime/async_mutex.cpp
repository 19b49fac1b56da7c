#include "runtime/async_mutex.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>

namespace quilm::runtime {
namespace detail {

struct Waiter {
  virtual ~Waiter() = default;
  // Called exactly once, by whoever removed the waiter from the queue.
  virtual void finish(std::error_code ec) = 0;
};

// The state shared by AsyncMutex and Event. `available` means "unlocked" for a mutex and "set"
// for an event; a mutex grants one waiter at a time, an event grants all.
struct WaitQueue {
  explicit WaitQueue(bool is_event) : available(!is_event), is_event(is_event) {}

  // Returns true when the caller may go on at once (and, for a mutex, now owns it).
  bool try_take() {
    std::lock_guard lock(mutex);
    if (!available || !waiters.empty()) return false;
    if (!is_event) available = false;
    return true;
  }

  // Either takes at once (true) or queues the waiter (false), atomically.
  bool take_or_enqueue(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex);
    if (available && waiters.empty()) {
      if (!is_event) available = false;
      return true;
    }
    waiters.push_back(waiter);
    return false;
  }

  void cancel(const std::weak_ptr<Waiter>& weak) {
    auto waiter = weak.lock();
    if (!waiter) return;
    {
      std::lock_guard lock(mutex);
      auto it = std::find(waiters.begin(), waiters.end(), waiter);
      if (it == waiters.end()) return;  // already granted
      waiters.erase(it);
    }
    waiter->finish(asio::error::operation_aborted);
  }

  // Mutex: hands the lock to the first waiter, or unlocks. Event: wakes everyone.
  void release() {
    std::list<std::shared_ptr<Waiter>> granted;
    {
      std::lock_guard lock(mutex);
      if (is_event) {
        available = true;
        granted.swap(waiters);
      } else if (waiters.empty()) {
        available = true;
      } else {
        granted.push_back(std::move(waiters.front()));
        waiters.pop_front();
      }
    }
    for (auto& waiter : granted) waiter->finish({});
  }

  std::mutex mutex;
  bool available;
  const bool is_event;
  std::list<std::shared_ptr<Waiter>> waiters;
};

namespace {

template <class Handler>
struct HandlerWaiter final : Waiter {
  explicit HandlerWaiter(Handler h)
      : handler(std::move(h)),
        // Keeps the coroutine's execution context running while it waits.
        executor(asio::prefer(asio::get_associated_executor(handler),
                              asio::execution::outstanding_work.tracked)) {}

  void finish(std::error_code ec) override {
    auto ex = std::move(executor);
    asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }

  Handler handler;
  asio::any_io_executor executor;
};

struct BlockingWaiter final : Waiter {
  void finish(std::error_code) override {
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

asio::awaitable<void> wait_async(std::shared_ptr<WaitQueue> queue) {
  if (queue->try_take()) co_return;
  // Named, not a temporary inside the co_await: g++ 12 destroys a capturing lambda temporary
  // of a co_await expression twice.
  auto initiation = [queue](auto handler) {
    using H = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<HandlerWaiter<H>>(std::move(handler));
    // The slot is armed before the waiter becomes visible to other threads.
    if (slot.is_connected()) {
      slot.assign([queue, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type type) {
        if (type != asio::cancellation_type::none) queue->cancel(weak);
      });
    }
    if (queue->take_or_enqueue(waiter)) waiter->finish({});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      std::move(initiation), asio::use_awaitable);
}

void wait_blocking(WaitQueue& queue) {
  auto waiter = std::make_shared<BlockingWaiter>();
  if (!queue.take_or_enqueue(waiter)) waiter->wait();
}

}  // namespace
}  // namespace detail

void LockGuard::release() {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->queue_->release();
}

AsyncMutex::AsyncMutex() : queue_(std::make_shared<detail::WaitQueue>(false)) {}
AsyncMutex::~AsyncMutex() = default;

asio::awaitable<LockGuard> AsyncMutex::lock() {
  co_await detail::wait_async(queue_);
  co_return LockGuard(this);
}

LockGuard AsyncMutex::lock_blocking() {
  detail::wait_blocking(*queue_);
  return LockGuard(this);
}

std::optional<LockGuard> AsyncMutex::try_lock() {
  if (!queue_->try_take()) return std::nullopt;
  return LockGuard(this);
}

Event::Event() : queue_(std::make_shared<detail::WaitQueue>(true)) {}
Event::~Event() = default;

void Event::set() { queue_->release(); }

bool Event::is_set() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->available;
}

asio::awaitable<void> Event::wait() { return detail::wait_async(queue_); }

void Event::wait_blocking() { detail::wait_blocking(*queue_); }

}  // namespace quilm::runtime
