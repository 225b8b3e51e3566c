/*
 * Implements contexts that end exactly once, with a cause: canceled, deadline exceeded or a given
 * error. Ending wakes waiters and runs registered callbacks. A child made by WithCancel inherits
 * the parent's deadline and registers a callback that ends it with the parent's error. The child
 * removes that registration when it ends or is destroyed. Deadlines use no timer: they are checked
 * only when Err or WaitUntil is called.
 */
#include "core/util/context.h"

#include <thread>

namespace omnel::util {

Error Context::CanceledError() {
  static const Error e("context canceled", ErrorKind::Canceled);
  return e;
}

Error Context::DeadlineError() {
  static const Error e("context deadline exceeded", ErrorKind::Deadline);
  return e;
}

std::shared_ptr<Context> Context::Background() {
  // Background never ends: OnDone stores nothing for it, so its children keep no parent link.
  static const std::shared_ptr<Context> bg = [] {
    auto c = std::make_shared<Context>();
    c->never_ends_ = true;
    return c;
  }();
  return bg;
}

std::shared_ptr<Context> Context::WithCancel(std::shared_ptr<Context> parent) {
  auto ctx = std::make_shared<Context>();
  if (parent) {
    ctx->deadline_ = parent->deadline_;
    std::weak_ptr<Context> weak = ctx;
    // The callback holds the child weakly, so the parent's list does not keep the child alive.
    const uint64_t reg = parent->OnDone([weak, parent_raw = parent.get()] {
      if (auto c = weak.lock()) c->End(parent_raw->Err());
    });
    // A zero registration means the parent never ends, or has already ended and has already run
    // the callback that ended this child.
    if (reg != 0) {
      std::lock_guard lk(ctx->mu_);
      ctx->parent_ = parent;
      ctx->parent_reg_ = reg;
    }
  }
  return ctx;
}

std::shared_ptr<Context> Context::WithDeadline(std::shared_ptr<Context> parent, Clock::time_point deadline) {
  auto ctx = WithCancel(std::move(parent));
  {
    std::lock_guard lk(ctx->mu_);
    // A deadline only tightens: with the parent's at 10 s and 20 s asked, the child keeps 10 s.
    if (!ctx->deadline_ || deadline < *ctx->deadline_) ctx->deadline_ = deadline;
  }
  return ctx;
}

Context::~Context() {
  // A child dropped while its parent lives takes its registration with it.
  if (auto parent = parent_.lock()) parent->RemoveOnDone(parent_reg_);
}

void Context::Cancel(Error cause) { End(cause ? cause : CanceledError()); }

void Context::End(Error cause) {
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  std::shared_ptr<Context> parent;
  uint64_t reg = 0;
  {
    std::lock_guard lk(mu_);
    // The first end wins; later calls change nothing.
    if (err_) return;
    err_ = cause ? cause : CanceledError();
    // Callbacks are taken out and run after the lock is released, so they may call back into this
    // context.
    callbacks.swap(on_done_);
    parent = parent_.lock();
    reg = parent_reg_;
    parent_.reset();
  }
  cv_.notify_all();
  // A child that ends before its parent leaves nothing behind in the parent.
  if (parent) parent->RemoveOnDone(reg);
  for (auto& [id, fn] : callbacks) fn();
}

Error Context::Err() {
  std::unique_lock lk(mu_);
  // A passed deadline ends the context here; the lock is released because End takes mu_.
  if (!err_ && deadline_ && Clock::now() >= *deadline_) {
    lk.unlock();
    End(DeadlineError());
    lk.lock();
  }
  return err_;
}

// Returns true once the context has ended, or false when tp comes first; it wakes at the earlier
// of tp and the deadline.
bool Context::WaitUntil(Clock::time_point tp) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (err_) return true;
    auto until = tp;
    if (deadline_ && *deadline_ < until) until = *deadline_;
    if (Clock::now() >= until) {
      if (deadline_ && Clock::now() >= *deadline_) {
        lk.unlock();
        End(DeadlineError());
        return true;
      }
      return false;
    }
    // With no finite bound, it waits only for a notification.
    if (until == Clock::time_point::max()) {
      cv_.wait(lk);
    } else {
      cv_.wait_until(lk, until);
    }
  }
}

uint64_t Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    // A context that never ends returns 0 and never runs fn.
    if (never_ends_) return 0;
    if (!err_) {
      on_done_.emplace_back(++next_id_, std::move(fn));
      return next_id_;
    }
  }
  // An already ended context runs fn at once on the caller's thread and returns 0, since nothing
  // is stored.
  fn();
  return 0;
}

void Context::RemoveOnDone(uint64_t id) {
  if (id == 0) return;
  std::lock_guard lk(mu_);
  std::erase_if(on_done_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace omnel::util
