#pragma once
// Queues between tasks: an unbounded FIFO and a rendezvous hand-off.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "core/util/context.h"

namespace omnel::util {

// Unbounded FIFO: Push never blocks; Pop waits for an item or for Close.
template <class T>
class Queue {
 public:
  // False when the queue is closed (the item is dropped).
  bool Push(T item) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  // Waits for the next item; empty once the queue is closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !items_.empty(); });
    return TakeLocked();
  }
  template <class Rep, class Period>
  std::optional<T> PopFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, d, [&] { return closed_ || !items_.empty(); });
    return TakeLocked();
  }
  std::optional<T> TryPop() {
    std::lock_guard lk(mu_);
    return TakeLocked();
  }
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }

 private:
  std::optional<T> TakeLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Rendezvous hand-off: Send returns only once a receiver has taken the item.
template <class T>
class HandOff {
 public:
  // Waits for a receiver. Fails with the context's error, or "hand-off closed".
  Error Send(T item, const ContextPtr& ctx = nullptr) {
    std::unique_lock lk(mu_);
    // One sender at a time occupies the slot.
    while (slot_ && !closed_) {
      if (!WaitStep(lk, ctx)) return ctx->Err();
    }
    if (closed_) return ClosedError();
    slot_ = std::move(item);
    const uint64_t ticket = ++sent_;
    cv_.notify_all();
    while (taken_ < ticket && !closed_) {
      if (!WaitStep(lk, ctx)) {
        if (taken_ < ticket) {  // withdraw the item nobody took
          slot_.reset();
          --sent_;
          cv_.notify_all();
          return ctx->Err();
        }
      }
    }
    if (taken_ < ticket) {
      slot_.reset();
      return ClosedError();
    }
    return {};
  }
  // Waits for an item; empty when closed or when the context ends.
  std::optional<T> Receive(const ContextPtr& ctx = nullptr) {
    std::unique_lock lk(mu_);
    while (!slot_ && !closed_) {
      if (!WaitStep(lk, ctx)) return std::nullopt;
    }
    if (!slot_) return std::nullopt;
    T v = std::move(*slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return v;
  }
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  static Error ClosedError() {
    static const Error e("hand-off closed", ErrorKind::Canceled);
    return e;
  }

 private:
  // One bounded wait; false when the context has ended.
  bool WaitStep(std::unique_lock<std::mutex>& lk, const ContextPtr& ctx) {
    if (!ctx) {
      cv_.wait(lk);
      return true;
    }
    if (ctx->Done()) return false;
    cv_.wait_for(lk, std::chrono::milliseconds(20));
    return !ctx->Done();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace omnel::util
