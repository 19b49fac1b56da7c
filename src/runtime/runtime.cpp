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

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace quilm::runtime {

namespace {

// A thread whose stack is `stack_bytes` of reserved address space: pages are committed only as
// the thread touches them. Where the address space is limited it falls back to the default stack
// (the query engine measures the stack it gets and stops deep chains in time).
class LargeStackThread {
 public:
  LargeStackThread(std::size_t stack_bytes, std::function<void()> body) : body_(std::move(body)) {
    int rc = start(stack_bytes);
    if (rc != 0) rc = start(0);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "worker thread");
  }
  ~LargeStackThread() { join(); }
  LargeStackThread(const LargeStackThread&) = delete;
  LargeStackThread& operator=(const LargeStackThread&) = delete;

  void join() {
    if (joined_) return;
    joined_ = true;
    pthread_join(thread_, nullptr);
  }

 private:
  int start(std::size_t stack_bytes) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    if (stack_bytes != 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&thread_, &attr, &LargeStackThread::run, this);
    pthread_attr_destroy(&attr);
    return rc;
  }

  static void* run(void* self) {
    static_cast<LargeStackThread*>(self)->body_();
    return nullptr;
  }

  std::function<void()> body_;
  pthread_t thread_{};
  bool joined_ = false;
};

// The soft limit on the process's address space, if any.
std::optional<std::size_t> address_space_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The hand-over of one evaluation to a worker spinning for it. `state` moves Idle -> Armed (a
// spinner was posted; it may not run yet) -> Claimed (a poster writes `job`) -> Placed (the job is
// there to take) -> Taken (a spinner takes it) -> Idle; or Armed -> Idle (the spinner gave up, or
// no job is coming after all).
class EvaluationHandOff {
 public:
  // Whether the caller is to post a spinner: none is armed yet.
  bool arm() {
    int idle = kIdle;
    return state_.load(std::memory_order_relaxed) == kIdle &&
           state_.compare_exchange_strong(idle, kArmed, std::memory_order_acq_rel);
  }

  // Hands `job` to the armed spinner; gives it back when there is none.
  std::optional<std::function<void()>> place(std::function<void()> job) {
    int armed = kArmed;
    if (!state_.compare_exchange_strong(armed, kClaimed, std::memory_order_acq_rel)) return job;
    job_ = std::move(job);
    state_.store(kPlaced, std::memory_order_release);
    return std::nullopt;
  }

  // No job is coming: an armed spinner gives up. One not running yet then finds the hand-off idle,
  // or armed again for a later job, which either spinner may take.
  void withdraw() {
    int armed = kArmed;
    state_.compare_exchange_strong(armed, kIdle, std::memory_order_acq_rel);
  }

  // The spinner's body: runs the job placed within `limit`, or gives up, at once when the hand-off
  // is idle (withdrawn, or its job taken by another spinner).
  void spin(std::chrono::microseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (unsigned round = 1;; ++round) {
      const int state = state_.load(std::memory_order_acquire);
      if (state == kIdle) return;
      // Two spinners may wait for one job (posted before and after a withdrawal): one runs it.
      int placed = kPlaced;
      if (state == kPlaced &&
          state_.compare_exchange_strong(placed, kTaken, std::memory_order_acq_rel))
        break;
      // Claimed: the job is being written, a moment away; Taken: the other spinner has it.
      if (state == kArmed && (round >= 128 || round % 32 == 0) &&
          std::chrono::steady_clock::now() >= deadline) {
        int armed = kArmed;
        if (state_.compare_exchange_strong(armed, kIdle, std::memory_order_acq_rel)) return;
      }
      // A few rounds of pauses, then the processor goes to whoever else waits for it on a busy
      // machine (the handler thread this spinner waits for, maybe).
      if (round < 128) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        ::sched_yield();
      }
    }
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    state_.store(kIdle, std::memory_order_release);
    job();
  }

 private:
  static constexpr int kIdle = 0, kArmed = 1, kClaimed = 2, kPlaced = 3, kTaken = 4;
  std::atomic<int> state_{kIdle};
  std::function<void()> job_;
};

}  // namespace

std::size_t worker_stack_bytes(unsigned workers, std::optional<std::size_t> address_limit) {
  if (!address_limit) return kWorkerStackBytes;
  constexpr std::size_t kDefaultStack = std::size_t{8} << 20;
  const std::size_t share = *address_limit / 4 / std::max(1u, workers);
  if (share < kDefaultStack) return 0;
  return std::min(kWorkerStackBytes, share);
}

unsigned processors_in(const cpu_set_t& mask) {
  return std::max(1, CPU_COUNT(&mask));
}

unsigned usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) {
    return std::max(1u, std::thread::hardware_concurrency());
  }
  return processors_in(mask);
}

struct Runtime::Impl {
  // The worker pool starts no threads of its own: threads with large stacks attach to it.
  Impl(unsigned worker_count, unsigned blocking_count) : workers(0), blocking(blocking_count) {
    const std::size_t stack_bytes = worker_stack_bytes(worker_count, address_space_limit());
    for (unsigned i = 0; i < worker_count; ++i) {
      worker_threads.push_back(
          std::make_unique<LargeStackThread>(stack_bytes, [this] { workers.attach(); }));
    }
  }
  ~Impl() {
    workers.stop();
    for (auto& t : worker_threads) t->join();
  }

  asio::thread_pool workers;
  asio::thread_pool blocking;
  EvaluationHandOff hand_off;
  std::vector<std::unique_ptr<LargeStackThread>> worker_threads;
  bool shut_down = false;
  // Declared last, so destroyed first: the tasks still suspended in it (a background refresh at
  // `exit`) are destroyed while the pools their frames refer to still exist.
  asio::io_context handlers{1};
};

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads) {
  const unsigned processors = usable_processors();
  impl_ = std::make_unique<Impl>(worker_threads != 0 ? worker_threads : processors,
                                 blocking_threads != 0 ? blocking_threads : processors);
}

Runtime::~Runtime() {
  if (impl_) shutdown();
}

asio::io_context& Runtime::handler_context() { return impl_->handlers; }
asio::thread_pool& Runtime::workers() { return impl_->workers; }
asio::thread_pool& Runtime::blocking_pool() { return impl_->blocking; }
unsigned Runtime::worker_count() const { return static_cast<unsigned>(impl_->worker_threads.size()); }

void Runtime::expect_evaluation() {
  if (!impl_->hand_off.arm()) return;
  asio::post(impl_->workers, [impl = impl_.get()] { impl->hand_off.spin(kEvaluationSpin); });
}

void Runtime::withdraw_expected_evaluation() { impl_->hand_off.withdraw(); }

void Runtime::post_evaluation(std::function<void()> job) {
  if (std::optional<std::function<void()>> unplaced = impl_->hand_off.place(std::move(job)))
    asio::post(impl_->workers, std::move(*unplaced));
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(impl_->workers, std::move(task), [](std::exception_ptr) {});
}

void Runtime::spawn_on_handlers(asio::awaitable<void> task) {
  asio::co_spawn(impl_->handlers, std::move(task), [](std::exception_ptr) {});
}

void Runtime::shutdown() {
  if (impl_->shut_down) return;
  impl_->shut_down = true;
  // The attached threads leave the pool once its work has run out.
  impl_->workers.wait();
  for (auto& t : impl_->worker_threads) t->join();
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

namespace {

// `work` through `post`, resuming the awaiting coroutine on its own executor once it has run. As
// run_blocking_void, the work refers to the caller's frame.
template <class Post>
asio::awaitable<void> run_posted(Post post, std::function<void()>& work) {
  auto initiation = [&post, &work](auto handler) {
    auto home = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    auto job = [handler = std::move(handler), home, work = std::move(work)]() mutable {
      work();
      asio::post(home, std::move(handler));
    };
    // The handler moves only: the job is shared to pass as a std::function.
    post([job = std::make_shared<decltype(job)>(std::move(job))] { (*job)(); });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                       asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> run_evaluation_void(Runtime& runtime, std::function<void()> work) {
  auto post = [&runtime](std::function<void()> job) { runtime.post_evaluation(std::move(job)); };
  co_await run_posted(post, work);
}

asio::awaitable<void> run_in_lanes_void(Lanes& lanes, std::function<void()> work) {
  co_await run_posted([&lanes](std::function<void()> job) { lanes.post(std::move(job)); }, work);
}

struct Lanes::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;
  unsigned free = 0;
};

Lanes::Lanes(Runtime& runtime, unsigned count)
    : runtime_(runtime), queue_(std::make_shared<Queue>()) {
  queue_->free = std::max(1u, count);
}

void Lanes::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->free == 0) {
      queue_->waiting.push_back(std::move(job));
      // A worker woken for this job would spin for it in vain.
      runtime_.withdraw_expected_evaluation();
      return;
    }
    --queue_->free;
  }
  // The lane runs the jobs that wait once this one is done, without a wake-up of its own.
  runtime_.post_evaluation([queue = queue_, job = std::move(job)]() mutable {
    for (;;) {
      job();
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->waiting.empty()) {
        ++queue->free;
        return;
      }
      job = std::move(queue->waiting.front());
      queue->waiting.pop_front();
    }
  });
}

}  // namespace quilm::runtime
