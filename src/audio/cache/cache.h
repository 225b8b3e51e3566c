#pragma once
// The media caches: temporary (streamed audio, size-limited), persistent (downloaded tracks kept
// for offline play) and artwork. One of each per process.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace omnel::cache {

// One cached file. Downloaded tracks and playlist items use the id "<file item id>_<24 hex object id>".
class Item {
 public:
  Item(std::string id, std::string path) : ID(std::move(id)), path_(std::move(path)) {}
  const std::string ID;
  bool IsFileExists() const;

 private:
  std::string path_;
};

class TemporaryCache {
 public:
  explicit TemporaryCache(std::string dir) : dir_(std::move(dir)) {}
  // Ends the periodic clean-up, then closes the open items and the metadata store.
  util::Error Close();

 private:
  std::string dir_;
};

class PersistentCache {
 public:
  explicit PersistentCache(std::string dir) : dir_(std::move(dir)) {}
  std::string GetPath() const;
  // Items whose id begins with prefix; all of them when limit <= 0. A failed read gives none.
  std::vector<std::shared_ptr<Item>> GetItemsByPrefix(const std::string& prefix, int limit) const;
  util::Error DeleteItem(const std::string& id);
  util::Error Close();

 private:
  mutable std::shared_mutex mu_;
  std::string dir_;
  std::vector<std::shared_ptr<Item>> items_;
};

class ArtworkCache {
 public:
  explicit ArtworkCache(std::string dir) : dir_(std::move(dir)) {}

 private:
  std::string dir_;
};

// Each opens its cache once per process; later calls give the same instance.
util::Result<TemporaryCache*> NewTemporaryCache(const std::string& dir, int64_t sizeLimit);
util::Result<PersistentCache*> NewPersistentCache(const std::string& dir);
util::Result<ArtworkCache*> NewArtworkCache(const std::string& dir);

// The process's caches, or nullptr when they were not opened.
TemporaryCache* Temporary();
PersistentCache* pc();

}  // namespace omnel::cache
