// Asynchronous FIFO mutex and one-shot event: awaited by handler coroutines, acquired by blocking
// from pool threads. A guard releases the lock on scope exit, also when a cancelled coroutine
// unwinds.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace quilm::runtime {

namespace detail {
struct WaitQueue;
}

class AsyncMutex;

// Exclusive ownership of an AsyncMutex; releases on destruction. Movable, not copyable.
class LockGuard {
 public:
  LockGuard() = default;
  LockGuard(LockGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  LockGuard& operator=(LockGuard&& other) noexcept {
    if (this != &other) {
      release();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { release(); }

  void release();

 private:
  friend class AsyncMutex;
  explicit LockGuard(AsyncMutex* mutex) : mutex_(mutex) {}
  AsyncMutex* mutex_ = nullptr;
};

// Waiters are served first come, first served, whether they await or block. A waiting coroutine
// that is cancelled leaves the queue and resumes with asio::error::operation_aborted.
class AsyncMutex {
 public:
  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<LockGuard> lock();
  // Blocks the calling thread; for pool threads only, never for the handler thread.
  LockGuard lock_blocking();
  std::optional<LockGuard> try_lock();

 private:
  friend class LockGuard;
  std::shared_ptr<detail::WaitQueue> queue_;
};

// A value that is only reached through its mutex.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void release() {
      lock_.release();
      value_ = nullptr;
    }

   private:
    friend class Guarded;
    Guard(LockGuard lock, T* value) : lock_(std::move(lock)), value_(value) {}
    LockGuard lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  asio::awaitable<Guard> lock() {
    LockGuard lock = co_await mutex_.lock();
    co_return Guard(std::move(lock), &value_);
  }
  Guard lock_blocking() { return Guard(mutex_.lock_blocking(), &value_); }
  std::optional<Guard> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock) return std::nullopt;
    return Guard(std::move(*lock), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

// A one-shot event: waiters resume once set() has been called (from any thread); later waits
// complete at once.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  bool is_set() const;
  // Cancellable: a cancelled wait resumes with asio::error::operation_aborted.
  asio::awaitable<void> wait();
  void wait_blocking();

 private:
  std::shared_ptr<detail::WaitQueue> queue_;
};

}  // namespace quilm::runtime
