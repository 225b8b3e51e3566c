#include "sync/sync.h"

#include <map>

namespace omnel::sync {

util::Error Store::Clear() {
  std::lock_guard lk(mu_);
  // An empty map of collection to time: nothing has been down-synced yet.
  return file_.Write(std::map<std::string, int64_t>{});
}

void Manager::Start() {}
void Manager::Stop() {}

std::pair<Manager*, util::Error> NewManager(const std::string& dbDir, TokenClient* tokens) {
  static std::mutex mu;
  static Manager* manager = nullptr;
  std::lock_guard lk(mu);
  if (manager) return {manager, {}};
  manager = new Manager(std::make_unique<Store>(dbDir + "/sync-data"), tokens);
  return {manager, {}};
}

}  // namespace omnel::sync
