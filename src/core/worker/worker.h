#pragma once
// A pool of worker tasks that run handed-in tasks with bounded parallelism. The owner empties
// it (network down, sign-out, uploads stopped) and refills it; the pool keeps no backlog.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace omnel::worker {

// A job: a worker calls Start, Do and End in that order, in its own task.
class Task {
 public:
  virtual ~Task() = default;
  virtual void Start() = 0;
  virtual void Do() = 0;
  virtual void End() = 0;
};

class Manager {
 public:
  explicit Manager(uint32_t max_workers);
  // Tells every worker to stop; running tasks still finish.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Brings the pool up to the maximum; does nothing when it holds that many or more.
  void Start();
  // Returns once a worker has taken the task; waits while every worker is busy or none exists.
  void AddTask(std::shared_ptr<Task> task);
  // More than now: adds the difference. Fewer: stops every worker, leaving none. Equal: nothing.
  void SetWorkers(uint32_t n);
  void Pause() { SetWorkers(0); }
  void Stop() { SetWorkers(0); }
  void Resume() { SetWorkers(max_workers_); }
  int WorkersCount() const;
  uint32_t MaxWorkers() const { return max_workers_; }

 private:
  struct Shared;
  struct Worker;
  void AddWorkerLocked();
  void StopAllLocked();

  const uint32_t max_workers_;
  std::shared_ptr<Shared> shared_;  // the task hand-off, shared with the worker tasks
  mutable std::shared_mutex mu_;    // guards pool_
  std::vector<std::shared_ptr<Worker>> pool_;
};

}  // namespace omnel::worker
