// Working memory that a build (a parse, a tree) borrows from its thread and hands back when it is
// done, so that steady-state parsing reuses arrays it already has instead of freeing them and
// asking the allocator again. Freeing them each time is not free: with glibc's default settings the
// top of the heap goes back to the kernel and the next parse faults it in again, page by page.
//
// The spare is thread-local, owned by the thread that builds, and holds only capacity: its
// contents are cleared before it is kept. A build that starts while another on the same thread
// holds the spare (one running inside the other's callback) gets fresh memory. A spare that grew
// past kMaxBytes on an outsized input is freed, so no thread holds more than that for long. The
// limit covers the builder's arrays for a file of about 300 KB: below it, a file that size would
// free and fault in megabytes on every parse.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace quilm::syntax {

// Asks for huge pages behind a large array before it is first written: each page of fresh memory
// costs a fault, and on a virtual machine a fault is dear (a million-item select list faults in
// some 300 MB while it is parsed). Advice only, for arrays of 4 MB or more: where the kernel offers
// none, nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes);

// Reserves `count` elements of `v` (when it holds less) behind huge pages, as above.
template <class T>
void reserve_advised(std::vector<T>& v, std::size_t count) {
  if (v.capacity() >= count) return;
  v.reserve(count);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// T is a plain struct of containers with `void clear()` (keeps capacity) and
// `std::size_t capacity_bytes() const`.
template <class T>
class ThreadScratch {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

  ThreadScratch() {
    std::optional<T>& s = spare();
    if (s) {
      value_ = std::move(*s);
      s.reset();
    }
  }
  ~ThreadScratch() {
    std::optional<T>& s = spare();
    if (s || value_.capacity_bytes() > kMaxBytes) return;
    value_.clear();
    s.emplace(std::move(value_));
  }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;

  T& get() { return value_; }
  const T& get() const { return value_; }

 private:
  static std::optional<T>& spare() {
    thread_local std::optional<T> s;
    return s;
  }

  T value_;
};

}  // namespace quilm::syntax
