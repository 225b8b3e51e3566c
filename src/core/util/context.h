#pragma once
// A cancel token with an optional deadline. Long operations poll it or wait on it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/util/error.h"

namespace omnel::util {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static std::shared_ptr<Context> Background();
  // A child that ends when the parent ends, when cancelled, or at the deadline.
  static std::shared_ptr<Context> WithCancel(std::shared_ptr<Context> parent);
  static std::shared_ptr<Context> WithDeadline(std::shared_ptr<Context> parent, Clock::time_point deadline);
  static std::shared_ptr<Context> WithTimeout(std::shared_ptr<Context> parent, Clock::duration timeout) {
    return WithDeadline(std::move(parent), Clock::now() + timeout);
  }

  // Ends the context with "context canceled" (or the given cause); later calls do nothing.
  void Cancel(Error cause = {});
  // No error while running; "context canceled" or "context deadline exceeded" once ended.
  Error Err();
  bool Done() { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Waits until the context ends or the time point passes; true when it ended.
  bool WaitUntil(Clock::time_point tp);
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) { return WaitUntil(Clock::now() + d); }
  void Wait() { WaitUntil(Clock::time_point::max()); }
  // Calls fn once when the context ends (at once when it has ended already). Gives an id for
  // RemoveOnDone; 0 when fn ran at once or the context can never end.
  uint64_t OnDone(std::function<void()> fn);
  void RemoveOnDone(uint64_t id);

  static Error CanceledError();
  static Error DeadlineError();

  // How many callbacks wait for this context to end (children included).
  size_t Watchers() {
    std::lock_guard lk(mu_);
    return on_done_.size();
  }

  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  void End(Error cause);

  std::mutex mu_;
  std::condition_variable cv_;
  Error err_;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::pair<uint64_t, std::function<void()>>> on_done_;
  uint64_t next_id_ = 0;
  bool never_ends_ = false;  // the background context
  // The registration this context holds with its parent, dropped when it ends first.
  std::weak_ptr<Context> parent_;
  uint64_t parent_reg_ = 0;
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace omnel::util
