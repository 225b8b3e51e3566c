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
  static const std::shared_ptr<Context> bg = std::make_shared<Context>();
  return bg;
}

std::shared_ptr<Context> Context::WithCancel(std::shared_ptr<Context> parent) {
  auto ctx = std::make_shared<Context>();
  if (parent) {
    ctx->deadline_ = parent->deadline_;
    std::weak_ptr<Context> weak = ctx;
    parent->OnDone([weak, parent_raw = parent.get()] {
      if (auto c = weak.lock()) c->End(parent_raw->Err());
    });
  }
  return ctx;
}

std::shared_ptr<Context> Context::WithDeadline(std::shared_ptr<Context> parent, Clock::time_point deadline) {
  auto ctx = WithCancel(std::move(parent));
  {
    std::lock_guard lk(ctx->mu_);
    if (!ctx->deadline_ || deadline < *ctx->deadline_) ctx->deadline_ = deadline;
  }
  return ctx;
}

void Context::Cancel(Error cause) { End(cause ? cause : CanceledError()); }

void Context::End(Error cause) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lk(mu_);
    if (err_) return;
    err_ = cause ? cause : CanceledError();
    callbacks.swap(on_done_);
  }
  cv_.notify_all();
  for (auto& fn : callbacks) fn();
}

Error Context::Err() {
  std::unique_lock lk(mu_);
  if (!err_ && deadline_ && Clock::now() >= *deadline_) {
    lk.unlock();
    End(DeadlineError());
    lk.lock();
  }
  return err_;
}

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
    if (until == Clock::time_point::max()) {
      cv_.wait(lk);
    } else {
      cv_.wait_until(lk, until);
    }
  }
}

void Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!err_) {
      on_done_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace omnel::util
