// Guarded<T>: a value behind a mutex that remembers a failed holder; and a
// sleep that a stop request cuts short.
//
// A holder that leaves its critical section by an exception (the guard is
// destroyed during stack unwinding) may have left the value half-changed, so
// the mutex becomes broken for good. A broken mutex can still be taken and
// released; every guard reports `broken()` and each caller applies its own
// rule (fail with its text, drop the line, read a default...). Tests break
// one the same way: throw while holding a guard.
//
//   Guarded<std::vector<std::string>> log;
//   {
//     auto g = log.lock();
//     if (g.broken()) return Err("...");
//     g->push_back(line);
//   }
//
// Thread rules: `lock()` blocks until the mutex is free and may be called from
// any thread; a guard belongs to the thread that took it and must not outlive
// the Guarded. `broken()` on the Guarded itself may be read without the lock.
// Not re-entrant: taking the lock twice on one thread deadlocks.
// sleep_unless_stopped may be called on any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace velmora {

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), exceptions_(o.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) {
        owner_->broken_.store(true, std::memory_order_release);
      }
      owner_->mutex_.unlock();
    }

    // True when some earlier holder left by an exception.
    bool broken() const { return owner_->broken_.load(std::memory_order_acquire); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {
      owner_->mutex_.lock();
    }
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Guard lock() { return Guard(this); }
  bool broken() const { return broken_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

// How soon sleep_unless_stopped notices a stop request.
inline constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{50};

// Sleeps for `delay` unless `stop` is requested first (then returns within
// STOP_CHECK_INTERVAL). True when the whole delay passed without a stop
// request. The request is looked at in short naps rather than waited for
// with a stop callback: in the MinGW build's standard library the wake-up
// that ends a stop callback can be lost, and the stopping thread then waits
// for the sleeper for ever.
template <typename Rep, typename Period>
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::duration<Rep, Period> delay) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::ceil<Clock::duration>(delay);
  while (!stop.stop_requested()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, STOP_CHECK_INTERVAL));
  }
  return false;
}

}  // namespace velmora
