#pragma once
// The page's own keyed data ("app.data", "app.setData", "app.deleteData"), kept in the file
// "app-data" of the data directory's "db" folder. One instance per process.
#include <memory>
#include <string>

#include "core/storage/storage.h"

namespace omnel::appdata {

class AppData {
 public:
  explicit AppData(std::unique_ptr<storage::KVStorage> store) : store_(std::move(store)) {}
  util::Error Read(std::string_view key, Json& target) { return store_->Read(key, target); }
  util::Error Write(std::string_view key, const Json& value) { return store_->Write(key, value); }
  util::Error Delete(std::string_view key) { return store_->Delete(key); }
  util::Error Close() { return store_->Close(); }

 private:
  std::unique_ptr<storage::KVStorage> store_;
};

// The first successful call opens the store on the path and keeps the instance; later calls
// return it. While no instance exists (the first open failed) each call tries again and returns
// its error, so that no caller is handed nothing as if it had succeeded.
util::Result<AppData*> NewAppData(const std::string& path);
// The kept instance, or nullptr before a successful NewAppData.
AppData* Instance();

}  // namespace omnel::appdata
