#pragma once
// Record stores: one whole record per file (Storage) and keyed values in one store file
// (KVStorage), with their file-backed implementations.
struct sqlite3;

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/convert/fields.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace omnel::storage {

// Keeps one whole record in one file.
class Storage {
 public:
  virtual ~Storage() = default;
  // Reads over the target: fields the file lacks keep their values.
  template <class T>
  util::Error Read(T& target) {
    return ReadValue(convert::OpsOf<T>(), &target);
  }
  template <class T>
  util::Error Write(const T& record) {
    return WriteValue(convert::OpsOf<T>(), &record);
  }
  virtual util::Error ReadValue(const convert::TypeOps& ops, void* target) = 0;
  virtual util::Error WriteValue(const convert::TypeOps& ops, const void* record) = 0;
  virtual util::Error Close() = 0;
};

// Keeps JSON-like values under text keys (compared byte for byte) in one store file.
class KVStorage {
 public:
  virtual ~KVStorage() = default;
  // A key without a value fails with the end-of-data error.
  virtual util::Error Read(std::string_view key, Json& target) = 0;
  virtual util::Error Write(std::string_view key, const Json& value) = 0;
  // Removing a missing key succeeds.
  virtual util::Error Delete(std::string_view key) = 0;
  virtual util::Error Close() = 0;
};

// The readers' end-of-data error ("EOF"): an empty file, a missing key.
util::Error EndOfData();
bool IsEndOfData(const util::Error& e);

// One record per file, in a self-describing form: a JSON object of the record's fields by name.
// A write never leaves a partial file: it writes a temporary file beside the target, syncs it,
// renames it over the target and syncs the folder.
class GobStorage : public Storage {
 public:
  explicit GobStorage(std::string path) : path_(std::move(path)) {}
  util::Error ReadValue(const convert::TypeOps& ops, void* target) override;
  util::Error WriteValue(const convert::TypeOps& ops, const void* record) override;
  util::Error Close() override { return {}; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Creates the file empty (mode 0600) when it cannot be examined; never fails.
std::unique_ptr<GobStorage> NewGobStorage(const std::string& path);

// Values in MessagePack under keys in one bucket, named after the file's base name, of a SQLite
// file that this process holds exclusively while it is open.
class BoltDBStorage : public KVStorage {
 public:
  ~BoltDBStorage() override;
  util::Error Read(std::string_view key, Json& target) override;
  util::Error Write(std::string_view key, const Json& value) override;
  util::Error Delete(std::string_view key) override;
  util::Error Close() override;
  const std::string& BucketName() const { return bucket_; }

 private:
  friend util::Result<std::unique_ptr<BoltDBStorage>> NewBoltDBStorage(const std::string& path);
  BoltDBStorage() = default;
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::string bucket_;
  std::string quoted_;  // the bucket as an SQL identifier
};

// Opens (creating with mode 0600) and locks the store file, waiting at most one second for another
// holder; creates the bucket when missing.
util::Result<std::unique_ptr<BoltDBStorage>> NewBoltDBStorage(const std::string& path);

namespace testing {
// Called between the synced temporary file and the rename; tests end the process there.
inline std::function<void(const std::string& temp_path)> before_rename;
}  // namespace testing

}  // namespace omnel::storage
