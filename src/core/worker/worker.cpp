#include "core/worker/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/util/safego.h"

namespace omnel::worker {

// The shared task hand-off and every worker's stop signal live under one lock, so that a worker
// can wait for either at once.
struct Manager::Shared {
  struct Offer {
    std::shared_ptr<Task> task;
    bool taken = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Offer*> offers;  // in the order AddTask reached the queue
};

struct Manager::Worker {
  bool stop = false;  // guarded by Shared::mu
};

Manager::Manager(uint32_t max_workers) : max_workers_(max_workers), shared_(std::make_shared<Shared>()) {}

Manager::~Manager() {
  std::unique_lock lk(mu_);
  StopAllLocked();
}

void Manager::AddWorkerLocked() {
  auto w = std::make_shared<Worker>();
  util::SafeGo([shared = shared_, w] {
    for (;;) {
      std::shared_ptr<Task> task;
      {
        std::unique_lock lk(shared->mu);
        shared->cv.wait(lk, [&] { return w->stop || !shared->offers.empty(); });
        if (w->stop) return;
        Shared::Offer* offer = shared->offers.front();
        shared->offers.pop_front();
        offer->taken = true;
        task = std::move(offer->task);
        shared->cv.notify_all();
      }
      // A task that fails is logged by the guard; the worker stays, so the pool keeps its size.
      util::RunGuarded([&] {
        task->Start();
        task->Do();
        task->End();
      });
    }
  });
  pool_.push_back(std::move(w));
}

void Manager::StopAllLocked() {
  {
    std::lock_guard lk(shared_->mu);
    for (auto& w : pool_) w->stop = true;
  }
  shared_->cv.notify_all();
  pool_.clear();
}

void Manager::Start() {
  std::unique_lock lk(mu_);
  while (pool_.size() < max_workers_) AddWorkerLocked();
}

void Manager::AddTask(std::shared_ptr<Task> task) {
  Shared::Offer offer{std::move(task)};
  std::unique_lock lk(shared_->mu);
  shared_->offers.push_back(&offer);
  shared_->cv.notify_all();
  shared_->cv.wait(lk, [&] { return offer.taken; });
}

void Manager::SetWorkers(uint32_t n) {
  std::unique_lock lk(mu_);
  if (n > pool_.size()) {
    while (pool_.size() < n) AddWorkerLocked();
  } else if (n < pool_.size()) {
    StopAllLocked();
  }
}

int Manager::WorkersCount() const {
  std::shared_lock lk(mu_);
  return static_cast<int>(pool_.size());
}

}  // namespace omnel::worker
