// The process's asynchronous runtime: one io_context whose thread (the caller of run) executes
// every protocol handler, a pool of worker threads for query evaluations and spawned background
// tasks, and a separate pool for blocking work, so that blocked threads never starve the
// coroutines they wait for. Worker threads reserve large stacks (address space, touched only as
// far as used), since chains of queries recurse.
#pragma once

#include <asio/awaitable.hpp>

#include <sched.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace quilm::runtime {

// How long a worker woken by Runtime::expect_evaluation spins for the evaluation before it gives
// up and goes back to the pool (longer than the handler thread takes from an edit's arrival to
// its evaluation's post; short enough that an idle server burns no core).
inline constexpr std::chrono::microseconds kEvaluationSpin{400};

// Stack reserved for each worker thread.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 30;

// The stack each of `workers` threads reserves: kWorkerStackBytes, or, when the process's address
// space is limited to `address_limit` bytes, an equal share of a quarter of it, so that the
// reserved stacks leave the heap room to grow (with 1 GiB each, six workers under a 6.7 GB limit
// left the heap too little to check a 5 MB model, and every request waited). 0 when the share is
// smaller than a default stack: the thread then takes the default.
std::size_t worker_stack_bytes(unsigned workers, std::optional<std::size_t> address_limit);

// The processors the process may run on: the calling thread's affinity mask (what `taskset`, a
// cgroup's CPU set or a container leaves it), not every processor the machine has online. At least
// 1; the machine's count when the mask cannot be read.
unsigned usable_processors();
// The processors a mask allows, at least 1.
unsigned processors_in(const cpu_set_t& mask);

class Runtime {
 public:
  // 0 threads means one per usable processor. Throws std::system_error when the threads or the
  // I/O context cannot be created.
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& handler_context();
  asio::thread_pool& workers();
  asio::thread_pool& blocking_pool();
  unsigned worker_count() const;

  // An evaluation is about to be posted (an edit came): a worker starts waking now and spins,
  // for at most kEvaluationSpin once it runs, for the job `post_evaluation` hands it, so its
  // wake-up overlaps the caller's own work on the message instead of following it. Does nothing
  // when a worker is spinning or waking for one already.
  void expect_evaluation();
  // No evaluation follows after all (it waits for a lane, or the edit's publication is held): the
  // worker spinning for one goes back to the pool at once instead of spinning out its time.
  void withdraw_expected_evaluation();
  // Runs `job` on a worker: the one spinning for it (expect_evaluation) when there is one, else
  // through the pool's queue.
  void post_evaluation(std::function<void()> job);

  // Starts a detached task on the workers; an exception that escapes it is swallowed.
  void spawn(asio::awaitable<void> task);
  // Starts a detached task on the handler thread, interleaved with the handlers at their waits (for
  // background work that writes a storage: see runtime/storage_access.hpp); an exception that
  // escapes it is swallowed. A task still waiting when the handler context stops is dropped.
  void spawn_on_handlers(asio::awaitable<void> task);
  // Waits for the spawned tasks and the blocking work to finish and stops both pools.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A few lanes on the runtime's workers: of the jobs posted here at most `count` run at once, the
// others wait in the order they came. For background work whose cost should not grow with the
// processors: the same checks run side by side on six workers cost a third more CPU than on two
// (page faults and counters shared between processors). Any thread.
class Lanes {
 public:
  Lanes(Runtime& runtime, unsigned count);
  // Runs `job` on a worker once a lane is free: at once when one is (handed to the worker spinning
  // for an evaluation, as Runtime::post_evaluation does), else after the jobs waiting before it.
  // The job must not throw.
  void post(std::function<void()> job);

 private:
  struct Queue;
  Runtime& runtime_;
  std::shared_ptr<Queue> queue_;
};

// Runs `work` on the (blocking) pool and resumes the awaiting coroutine on its own executor when it
// is done. The work is not interrupted by cancellation; the coroutine notices it at its next
// co_await.
asio::awaitable<void> run_blocking_void(asio::thread_pool& pool, std::function<void()> work);

// The same as run_blocking on the runtime's workers, posted with Runtime::post_evaluation.
asio::awaitable<void> run_evaluation_void(Runtime& runtime, std::function<void()> work);
// The same, posted to `lanes`.
asio::awaitable<void> run_in_lanes_void(Lanes& lanes, std::function<void()> work);

namespace detail {

inline asio::awaitable<void> run_void_on(asio::thread_pool& pool, std::function<void()> work) {
  return run_blocking_void(pool, std::move(work));
}
inline asio::awaitable<void> run_void_on(Runtime& runtime, std::function<void()> work) {
  return run_evaluation_void(runtime, std::move(work));
}
inline asio::awaitable<void> run_void_on(Lanes& lanes, std::function<void()> work) {
  return run_in_lanes_void(lanes, std::move(work));
}

template <class Target, class F>
asio::awaitable<std::invoke_result_t<F&>> run_on(Target& target, F work) {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr error;
  if constexpr (std::is_void_v<R>) {
    // A named function object: g++ 12 destroys temporaries that capture, inside a co_await, twice.
    std::function<void()> erased = [&] {
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
    };
    co_await run_void_on(target, std::move(erased));
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> result;
    std::function<void()> erased = [&] {
      try {
        result.emplace(work());
      } catch (...) {
        error = std::current_exception();
      }
    };
    co_await run_void_on(target, std::move(erased));
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
  }
}

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F work) {
  return detail::run_on(pool, std::move(work));
}

// `work` on a worker, handed to the one spinning for it when there is one (see
// Runtime::expect_evaluation); otherwise as run_blocking on the workers.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_evaluation(Runtime& runtime, F work) {
  return detail::run_on(runtime, std::move(work));
}

// `work` on a worker once one of `lanes` is free.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_in_lanes(Lanes& lanes, F work) {
  return detail::run_on(lanes, std::move(work));
}

}  // namespace quilm::runtime
