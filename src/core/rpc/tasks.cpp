#include "core/rpc/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/util/safego.h"

namespace omnel::rpc {
namespace {

constexpr auto kRest = std::chrono::seconds(30);

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> pending;
  int resting = 0;  // resting threads not yet promised a task
};

Pool& P() {
  static Pool* pool = new Pool();  // outlives every thread that may still use it at exit
  return *pool;
}

void Worker(std::function<void()> fn) {
  Pool& p = P();
  for (;;) {
    util::RunGuarded(fn);
    fn = nullptr;
    std::unique_lock lk(p.mu);
    ++p.resting;
    p.cv.wait_for(lk, kRest, [&] { return !p.pending.empty(); });
    if (p.pending.empty()) {  // rested long enough and nobody promised it a task
      --p.resting;
      return;
    }
    fn = std::move(p.pending.front());
    p.pending.pop_front();
  }
}

}  // namespace

void Go(std::function<void()> fn) {
  Pool& p = P();
  {
    std::lock_guard lk(p.mu);
    if (p.resting > 0) {
      --p.resting;
      p.pending.push_back(std::move(fn));
      p.cv.notify_one();
      return;
    }
  }
  std::thread(Worker, std::move(fn)).detach();
}

}  // namespace omnel::rpc
