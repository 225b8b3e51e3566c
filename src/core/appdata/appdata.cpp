/*
 * Keeps one AppData behind a mutex. NewAppData opens the storage only while none is kept, so a
 * failed open leaves the pointer null and the next call tries again. The instance is never
 * deleted.
 */
#include "core/appdata/appdata.h"

#include <mutex>

namespace omnel::appdata {
namespace {
std::mutex g_mu;
AppData* g_instance = nullptr;  // lives as long as the process
}  // namespace

util::Result<AppData*> NewAppData(const std::string& path) {
  std::lock_guard lk(g_mu);
  if (g_instance) return g_instance;
  auto store = storage::NewBoltDBStorage(path);
  if (!store.ok()) return store.error();
  g_instance = new AppData(std::move(store).value());
  return g_instance;
}

AppData* Instance() {
  std::lock_guard lk(g_mu);
  return g_instance;
}

}  // namespace omnel::appdata
