#pragma once
// The database service: opens the library database at start-up, creates the synchronisation
// manager over it and closes both at exit.
#include <memory>
#include <string>

#include "core/util/error.h"
#include "library/driver/driver.h"
#include "sync/sync.h"

namespace omnel::db {

class Database {
 public:
  // Stops the synchronisation, then closes the driver; gives the driver's error.
  util::Error Close();
  std::shared_ptr<driver::Driver> Driver() const { return driver_; }

 private:
  friend util::Result<Database*> New(const std::string& path, sync::TokenClient* tokens);
  std::shared_ptr<driver::Driver> driver_;
  sync::Manager* syncManager_ = nullptr;
};

// Once per process; a later call gives the first instance. A driver that cannot be made is fatal
// ("could not create db ORM"); a synchronisation manager that fails is logged and start-up goes on.
util::Result<Database*> New(const std::string& path, sync::TokenClient* tokens);
// The instance, or none before New.
Database* Instance();

}  // namespace omnel::db
