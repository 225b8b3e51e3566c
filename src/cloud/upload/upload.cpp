/*
 * Keeps one upload manager, created on the first NewManager call and never deleted. Later calls
 * ignore their client and worker count and return it; Instance reads it under the same mutex.
 */
#include "cloud/upload/upload.h"

#include <atomic>
#include <mutex>

namespace omnel::upload {
namespace {
std::mutex g_mu;
Manager* g_manager = nullptr;
}  // namespace

void Manager::Stop() {}

Manager* NewManager(std::shared_ptr<zelcloud::Client> client, int workers) {
  std::lock_guard lk(g_mu);
  if (!g_manager) g_manager = new Manager(std::move(client), workers);
  return g_manager;
}

Manager* Instance() {
  std::lock_guard lk(g_mu);
  return g_manager;
}

}  // namespace omnel::upload
