/*
 * Keeps one process-wide Database behind a mutex. New builds it on the first call, opening the ORM
 * driver and then the synchronisation manager in the directory of the database file. Later calls
 * to New, and calls to Instance, return that same pointer.
 */
#include "library/db/db.h"

#include <filesystem>
#include <mutex>

#include "core/log/log.h"
#include "core/ui/ui.h"
#include "library/driver/ormdriver/ormdriver.h"

namespace omnel::db {
namespace {

std::mutex g_mu;
std::unique_ptr<Database> g_instance;

}  // namespace

util::Result<Database*> New(const std::string& path, sync::TokenClient* tokens) {
  std::lock_guard lk(g_mu);
  // A later call returns the existing instance and ignores its own path and tokens.
  if (g_instance) return g_instance.get();
  auto instance = std::make_unique<Database>();

  ormdriver::Config config;
  config.skip_default_transaction = false;
  config.disable_foreign_key_constraint_when_migrating = true;
  auto drv = ormdriver::NewWithConfig(path, config);
  if (!drv.ok()) log::Fatal("could not create db ORM", {{"error", drv.error()}});
  instance->driver_ = *drv;

  // Without a working synchronisation the library still works locally.
  auto [manager, err] = sync::NewManager(std::filesystem::path(path).parent_path().string(), tokens);
  instance->syncManager_ = manager;
  if (err) {
    log::Error("could not create SyncManager", {{"error", err}});
    ui::SendMessage(ui::NewInfoMessage("error", err.Text()));
  }

  // The instance is published only once both parts are set, so Instance never returns a half-built
  // database.
  g_instance = std::move(instance);
  return g_instance.get();
}

Database* Instance() {
  std::lock_guard lk(g_mu);
  return g_instance.get();
}

util::Error Database::Close() {
  if (syncManager_) syncManager_->Stop();
  if (!driver_) return {};
  return driver_->Close();
}

}  // namespace omnel::db
