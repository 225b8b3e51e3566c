#pragma once
// Synchronisation of the local library with the cloud library: the manager the database service
// creates, starts and stops, and its store of the last down-sync times.
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/storage/storage.h"
#include "core/util/error.h"

namespace omnel::sync {

// Gives the current access token and renews it; the account's token source is one.
class TokenClient {
 public:
  virtual ~TokenClient() = default;
  virtual std::string Get() = 0;
  virtual util::Error Refresh() = 0;
};

// The times of the last down-sync per collection, in the file "sync-data".
class Store {
 public:
  explicit Store(std::string path) : file_(std::move(path)) {}
  // Empties the stored times and writes the file.
  util::Error Clear();

 private:
  std::mutex mu_;
  storage::GobStorage file_;
};

class Manager {
 public:
  Manager(std::unique_ptr<Store> store, TokenClient* tokens) : store_(std::move(store)), tokens_(tokens) {}
  // Without a connection to the cloud API there is nothing to synchronise: does nothing.
  void Start();
  // Hands the stop signal to a running synchronisation and returns at once.
  void Stop();
  Store* DataStore() { return store_.get(); }

 private:
  std::unique_ptr<Store> store_;
  TokenClient* tokens_;
};

// Once per process; later calls give the first manager and no error. The manager is always given,
// also with an error.
std::pair<Manager*, util::Error> NewManager(const std::string& dbDir, TokenClient* tokens);

}  // namespace omnel::sync
