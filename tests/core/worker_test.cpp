#include "core/worker/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace omnel::worker {
namespace {

using namespace std::chrono_literals;

// A task that records its steps and holds in Do until released.
class GateTask : public Task {
 public:
  explicit GateTask(std::string name) : name_(std::move(name)) {}
  void Start() override { Note("start"); }
  void Do() override {
    Note("do");
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }
  void End() override { Note("end"); }

  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (generously) until the step has been reached.
  bool WaitFor(const std::string& step) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return Has(step); });
  }
  bool Reached(const std::string& step) {
    std::lock_guard lk(mu_);
    return Has(step);
  }
  std::vector<std::string> Steps() {
    std::lock_guard lk(mu_);
    return steps_;
  }

 private:
  bool Has(const std::string& step) const {
    for (const auto& s : steps_)
      if (s == step) return true;
    return false;
  }
  void Note(const char* step) {
    std::lock_guard lk(mu_);
    steps_.push_back(step);
    cv_.notify_all();
  }
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::string> steps_;
};

// AddTask in a task of its own, so the test can see whether it has returned.
std::future<void> AddAsync(Manager& m, std::shared_ptr<Task> t) {
  return std::async(std::launch::async, [&m, t] { m.AddTask(t); });
}

bool Returned(std::future<void>& f, std::chrono::milliseconds wait = 0ms) {
  return f.wait_for(wait) == std::future_status::ready;
}

TEST(WorkerPool, SetWorkersBelowTheCountEmptiesThePoolAndResumeRefillsIt) {
  Manager m(2);
  EXPECT_EQ(m.WorkersCount(), 0);
  m.Start();
  m.Start();
  EXPECT_EQ(m.WorkersCount(), 2);
  m.SetWorkers(2);
  EXPECT_EQ(m.WorkersCount(), 2);
  m.SetWorkers(1);
  EXPECT_EQ(m.WorkersCount(), 0);
  m.Resume();
  EXPECT_EQ(m.WorkersCount(), 2);
  m.SetWorkers(3);
  EXPECT_EQ(m.WorkersCount(), 3);
  m.Start();  // already above the maximum: nothing
  EXPECT_EQ(m.WorkersCount(), 3);
  m.Pause();
  EXPECT_EQ(m.WorkersCount(), 0);
}

TEST(WorkerPool, AddTaskOnAPausedPoolWaitsForResume) {
  Manager m(2);
  m.Start();
  m.Pause();
  auto task = std::make_shared<GateTask>("a");
  task->Open();
  auto added = AddAsync(m, task);
  EXPECT_FALSE(Returned(added, 200ms));  // no worker: nobody takes it
  EXPECT_TRUE(task->Steps().empty());
  m.Resume();
  ASSERT_TRUE(Returned(added, 10s));
  ASSERT_TRUE(task->WaitFor("end"));
  EXPECT_EQ(task->Steps(), (std::vector<std::string>{"start", "do", "end"}));
}

TEST(WorkerPool, PauseDuringDoLetsTheTaskEndAndDoesNotWait) {
  Manager m(1);
  m.Start();
  auto task = std::make_shared<GateTask>("a");
  m.AddTask(task);
  ASSERT_TRUE(task->WaitFor("do"));
  m.Pause();  // returns while the task is still in Do
  EXPECT_EQ(m.WorkersCount(), 0);
  EXPECT_FALSE(task->Reached("end"));
  task->Open();
  ASSERT_TRUE(task->WaitFor("end"));

  // The stopped worker takes nothing more: a new task waits for a refill.
  auto next = std::make_shared<GateTask>("b");
  next->Open();
  auto added = AddAsync(m, next);
  EXPECT_FALSE(Returned(added, 200ms));
  m.Resume();
  ASSERT_TRUE(Returned(added, 10s));
  EXPECT_TRUE(next->WaitFor("end"));
}

TEST(WorkerPool, ThirdTaskWaitsUntilOneOfTwoWorkersIsFree) {
  Manager m(2);
  m.Start();
  auto a = std::make_shared<GateTask>("a");
  auto b = std::make_shared<GateTask>("b");
  auto c = std::make_shared<GateTask>("c");
  m.AddTask(a);
  m.AddTask(b);
  ASSERT_TRUE(a->WaitFor("do"));
  ASSERT_TRUE(b->WaitFor("do"));
  auto third = AddAsync(m, c);
  EXPECT_FALSE(Returned(third, 200ms));
  b->Open();
  ASSERT_TRUE(Returned(third, 10s));
  EXPECT_TRUE(b->Reached("end"));  // its worker took the third task only after End
  EXPECT_FALSE(a->Reached("end"));
  a->Open();
  c->Open();
  EXPECT_TRUE(c->WaitFor("end"));
  EXPECT_TRUE(a->WaitFor("end"));
}

TEST(WorkerPool, RefillWhileRemovedWorkersFinish) {
  Manager m(2);
  m.Start();
  auto a = std::make_shared<GateTask>("a");
  auto b = std::make_shared<GateTask>("b");
  m.AddTask(a);
  m.AddTask(b);
  ASSERT_TRUE(a->WaitFor("do"));
  ASSERT_TRUE(b->WaitFor("do"));
  m.Pause();
  m.Resume();
  EXPECT_EQ(m.WorkersCount(), 2);
  // The new workers run new tasks although the removed ones are still busy.
  auto c = std::make_shared<GateTask>("c");
  auto d = std::make_shared<GateTask>("d");
  c->Open();
  d->Open();
  m.AddTask(c);
  m.AddTask(d);
  EXPECT_TRUE(c->WaitFor("end"));
  EXPECT_TRUE(d->WaitFor("end"));
  a->Open();
  b->Open();
  EXPECT_TRUE(a->WaitFor("end"));
  EXPECT_TRUE(b->WaitFor("end"));
}

TEST(WorkerPool, ConcurrentRefillsNeverExceedTheRequestedCount) {
  Manager m(3);
  std::vector<std::thread> owners;
  for (int i = 0; i < 8; ++i) owners.emplace_back([&] { i % 2 ? m.Start() : m.Resume(); });
  for (auto& t : owners) t.join();
  EXPECT_EQ(m.WorkersCount(), 3);
}

}  // namespace
}  // namespace omnel::worker
