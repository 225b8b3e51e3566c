#pragma once
// The upload queue's workers.
#include <memory>

#include "cloud/zelcloud/client.h"

namespace omnel::upload {

class Manager {
 public:
  Manager(std::shared_ptr<zelcloud::Client> client, int workers)
      : client_(std::move(client)), workers_(workers <= 0 ? 1 : workers) {}
  // Stops every worker and cancels running uploads ("canceled by self").
  void Stop();

 private:
  std::shared_ptr<zelcloud::Client> client_;
  int workers_;
};

// Once per process; 0 workers count as 1.
Manager* NewManager(std::shared_ptr<zelcloud::Client> client, int workers);
// The process's manager, or nullptr before NewManager.
Manager* Instance();

}  // namespace omnel::upload
