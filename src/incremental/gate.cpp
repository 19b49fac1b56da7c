// The gate between evaluations and writers: an evaluation holds a read lease (its snapshot's, or
// one taken for a single top-level call), a writer holds the storage alone; write requests queue in
// creation order and are granted once no evaluation holds the storage. Also the handles of that
// protocol (WriteAccess, WriteRequest) and a top-level call's hold on the storage.
#include "incremental/engine_state.hpp"

namespace quilm::inc::detail {
namespace {

struct ReadyCallback {
  std::function<void()> call;
  void operator()() {
    if (call) call();
  }
};

// Waits on the gate until `ready()`; the gate mutex is held.
template <class F>
void sleep_at_gate(StorageState& s, std::unique_lock<std::mutex>& lock, F ready) {
  ++s.gate_sleepers;
  s.gate_changed.wait(lock, ready);
  --s.gate_sleepers;
}

void wake_gate_sleepers(StorageState& s) {
  if (s.gate_sleepers != 0) s.gate_changed.notify_all();
}

std::uint64_t readers_of(std::uint64_t gate) { return gate & ~StorageState::kWriterPresent; }

// Marks on the gate whether a writer writes or waits; the gate mutex is held. While it is marked
// no lease is taken without the mutex, so the count of leases only falls.
void mark_writer_presence(StorageState& s) {
  if (s.writing || !s.writers.empty()) {
    s.gate.fetch_or(StorageState::kWriterPresent, std::memory_order_acq_rel);
  } else {
    s.gate.fetch_and(~StorageState::kWriterPresent, std::memory_order_acq_rel);
  }
}

// The first queued writer gets the storage once no evaluation holds it; its callback is returned,
// to be run after the gate mutex is released.
ReadyCallback grant_next_writer(StorageState& s) {
  if (s.writing || s.writers.empty() || readers_of(s.gate.load(std::memory_order_acquire)) != 0)
    return {};
  WriterEntry& next = *s.writers.front();
  if (next.ready) return {};
  next.ready = true;
  wake_gate_sleepers(s);
  return ReadyCallback{std::move(next.on_ready)};
}

// The lowest frame address an evaluation may reach on this thread: a sixteenth of the stack (at
// least 256 KiB) stays for query bodies' own work. None when the stack is unknown.
const char* stack_floor_of_this_thread() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr || size == 0) return nullptr;
  const std::size_t reserve = std::min(size / 2, std::max<std::size_t>(256 * 1024, size / 16));
  return static_cast<const char*>(low) + reserve;
}

}  // namespace

void begin_read(StorageState& s, bool wait) {
  std::uint64_t gate = s.gate.load(std::memory_order_acquire);
  while ((gate & StorageState::kWriterPresent) == 0) {
    if (s.gate.compare_exchange_weak(gate, gate + 1, std::memory_order_acq_rel)) return;
  }
  std::unique_lock<std::mutex> lock(s.gate_mutex);
  if (s.writing || !s.writers.empty()) {
    if (!wait) throw Cancelled();
    sleep_at_gate(s, lock, [&] { return !s.writing && s.writers.empty(); });
  }
  s.gate.fetch_add(1, std::memory_order_acq_rel);
}

void end_read(StorageState& s) {
  // No writer present: none waits for this lease to end. One marked after this finds the count
  // lowered already.
  if ((s.gate.fetch_sub(1, std::memory_order_acq_rel) & StorageState::kWriterPresent) == 0) return;
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    ready = grant_next_writer(s);
  }
  ready();
}

void enqueue_writer(StorageState& s, WriterEntry& entry) {
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    s.writers.push_back(&entry);
    entry.queued = true;
    mark_writer_presence(s);
    if (entry.cancelling) {
      s.cancel.fetch_add(1, std::memory_order_seq_cst);
      if (s.memo_waiters.load(std::memory_order_seq_cst) != 0) wake_memo_waiters(s);
    }
    ready = grant_next_writer(s);
  }
  ready();
}

void withdraw_writer(StorageState& s, WriterEntry& entry) {
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    if (!entry.queued) return;
    s.writers.erase(std::find(s.writers.begin(), s.writers.end(), &entry));
    entry.queued = false;
    if (entry.cancelling) s.cancel.fetch_sub(1);
    mark_writer_presence(s);
    ready = grant_next_writer(s);
    wake_gate_sleepers(s);
  }
  ready();
}

void take_writer(StorageState& s, WriterEntry& entry) {
  EvalState& ev = tl_eval;
  if (ev.write_access != nullptr) {
    throw InvariantViolation("this thread holds write access already");
  }
  if (ev.storage == &s) throw InvariantViolation("inputs cannot change while a query runs here");
  std::lock_guard<std::mutex> lock(s.gate_mutex);
  if (!entry.ready || entry.taken) throw InvariantViolation("write request not granted");
  s.writers.pop_front();
  entry.queued = false;
  entry.taken = true;
  s.writing = true;
  s.writing_cancels = entry.cancelling;
  mark_writer_presence(s);
  ev.write_access = &s;
}

void end_write(StorageState& s) {
  if (tl_eval.write_access == &s) tl_eval.write_access = nullptr;
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    s.writing = false;
    if (s.writing_cancels) s.cancel.fetch_sub(1);
    mark_writer_presence(s);
    ready = grant_next_writer(s);
    wake_gate_sleepers(s);
  }
  ready();
}

void wait_until_granted(StorageState& s, WriterEntry& entry) {
  std::unique_lock<std::mutex> lock(s.gate_mutex);
  sleep_at_gate(s, lock, [&] { return entry.ready; });
}

void check_may_wait_for_write(StorageState& s) {
  const EvalState& ev = tl_eval;
  if (ev.storage == &s) {
    throw InvariantViolation("inputs cannot change while a query runs on this thread");
  }
  if (ev.write_access != nullptr)
    throw InvariantViolation("this thread holds write access already");
}

// Gives up the lease of a snapshot all of whose running evaluations are being cancelled while a
// write waits; the lease mutex is held. Returns whether the caller is to end the read.
bool give_up_lease_if_idle(const StorageState& s, ReadLease& lease) {
  if (lease.given_up || lease.cancelled != lease.evaluating ||
      s.cancel.load(std::memory_order_seq_cst) == 0) {
    return false;
  }
  lease.given_up = true;
  return true;
}

TopLevel::TopLevel(const Storage& context, StorageState& s) : s_(s) {
  EvalState& ev = tl_eval;
  if (ev.write_access == &s) {
    throw InvariantViolation("queries cannot run while this thread holds write access");
  }
  if (ReadLease* lease = lease_of(context)) {
    std::lock_guard<std::mutex> lock(lease->mutex);
    if (lease->given_up || s.cancel.load(std::memory_order_seq_cst) != 0) throw Cancelled();
    ++lease->evaluating;
    ev.lease = lease;
  } else {
    begin_read(s, false);
    ev.own_lease = true;
  }
  ev.storage = &s;
  ev.revision = s.revision.load(std::memory_order_acquire);
  ev.token = thread_token();
  ev.depth_limit = s.depth_limit.load(std::memory_order_relaxed);
  if (!ev.stack_known) {
    ev.stack_floor = stack_floor_of_this_thread();
    ev.stack_known = true;
  }
}

TopLevel::~TopLevel() {
  EvalState& ev = tl_eval;
  ev.storage = nullptr;
  ev.stack.clear();
  ev.deps.clear();
  ev.firewalls.clear();
  ev.tables.clear();
  ev.provisional.clear();
  ev.provisional_log.clear();
  ev.verifying.clear();
  ev.unwinding = nullptr;
  ev.cancelling = false;
  ev.let_go = false;
  ev.nesting = 0;
  bool end = std::exchange(ev.own_lease, false);
  if (ReadLease* lease = std::exchange(ev.lease, nullptr)) {
    std::lock_guard<std::mutex> lock(lease->mutex);
    --lease->evaluating;
    if (std::exchange(ev.counted, false)) --lease->cancelled;
    // The others still running under it may all be cancelled.
    end = lease->evaluating != 0 && give_up_lease_if_idle(s_, *lease);
  }
  if (end) end_read(s_);
}

ReadLease::~ReadLease() {
  bool end = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    end = !given_up;
  }
  if (end) end_read(*state);
}

void attach_lease(Storage& storage) {
  if (storage.lease_) return;
  StorageState& s = *storage.state_;
  if (tl_eval.storage == &s) throw InvariantViolation("snapshots are taken outside queries only");
  if (tl_eval.write_access == &s) {
    throw InvariantViolation("a snapshot cannot be taken while this thread holds write access");
  }
  begin_read(s, true);
  storage.lease_ = std::make_shared<ReadLease>(storage.state_);
}

}  // namespace quilm::inc::detail

namespace quilm::inc {

// ---- write access ----

WriteAccess::WriteAccess(std::shared_ptr<detail::StorageState> state) : state_(std::move(state)) {}

WriteAccess::WriteAccess(WriteAccess&& other) noexcept : state_(std::move(other.state_)) {}

WriteAccess& WriteAccess::operator=(WriteAccess&& other) noexcept {
  if (this != &other) {
    end();
    state_ = std::move(other.state_);
  }
  return *this;
}

WriteAccess::~WriteAccess() { end(); }

void WriteAccess::end() {
  if (!state_) return;
  detail::end_write(*state_);
  state_.reset();
}

WriteRequest::WriteRequest(Storage& storage, std::function<void()> on_ready)
    : WriteRequest(storage, std::move(on_ready), true) {}

WriteRequest::WriteRequest(const Storage& storage, std::function<void()> on_ready, bool cancelling)
    : state_(detail::share_state(storage)), entry_(std::make_unique<detail::WriterEntry>()) {
  detail::check_may_wait_for_write(*state_);
  entry_->on_ready = std::move(on_ready);
  entry_->cancelling = cancelling;
  detail::enqueue_writer(*state_, *entry_);
}

WriteRequest::~WriteRequest() { detail::withdraw_writer(*state_, *entry_); }

bool WriteRequest::ready() const {
  std::lock_guard<std::mutex> lock(state_->gate_mutex);
  return entry_->ready;
}

WriteAccess WriteRequest::take() {
  detail::take_writer(*state_, *entry_);
  return WriteAccess(state_);
}

void WriteRequest::wait_ready() { detail::wait_until_granted(*state_, *entry_); }

void stop_evaluations(Storage& storage) {
  detail::StorageState& s = detail::state_of(storage);
  // One count that no writer takes back; waiters for memos wake up to see it.
  s.cancel.fetch_add(1, std::memory_order_seq_cst);
  if (s.memo_waiters.load(std::memory_order_seq_cst) != 0) detail::wake_memo_waiters(s);
}

WriteAccess acquire_write(Storage& storage) {
  detail::StorageState& s = detail::state_of(storage);
  detail::check_may_wait_for_write(s);
  {
    // Nothing holds the storage and nobody waits: take it without queueing.
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    std::uint64_t free_gate = 0;  // no lease, no writer: marked at once, so no lease is taken
    if (!s.writing && s.writers.empty() &&
        s.gate.compare_exchange_strong(free_gate, detail::StorageState::kWriterPresent,
                                       std::memory_order_acq_rel)) {
      s.writing = true;
      s.writing_cancels = false;
      detail::tl_eval.write_access = &s;
      return WriteAccess(detail::share_state(storage));
    }
  }
  WriteRequest request(storage, nullptr);
  request.wait_ready();
  return request.take();
}

}  // namespace quilm::inc
