/*
 * Keeps one temporary, one persistent and one artwork cache per process in file-scope pointers
 * guarded by a single mutex. Each New* function builds its cache and its folders on the first
 * successful call, and returns the kept instance on every later call. Temporary and pc read the
 * kept pointers back under the same mutex, so they give nullptr until the matching New* call has
 * succeeded.
 */
#include "audio/cache/cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/log/log.h"
#include "core/util/fs.h"

namespace omnel::cache {
namespace {

// Guards the three pointers below; once set, the instances are kept until the process ends.
std::mutex g_mu;
std::unique_ptr<TemporaryCache> g_temporary;
std::unique_ptr<PersistentCache> g_persistent;
std::unique_ptr<ArtworkCache> g_artwork;

// Resolves dir against the working directory, then drops "." and ".." by text alone, e.g.
// "a/./b/../c" becomes "<cwd>/a/c"; a failing lookup of the working directory comes back as the
// error.
util::Result<std::string> Absolute(const std::string& dir) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  if (ec) return util::Error(ec.message());
  return abs.lexically_normal().string();
}

}  // namespace

// Any stat failure reports false, not only a missing file (a path that cannot be reached does
// too).
bool Item::IsFileExists() const {
  struct stat st{};
  return ::stat(path_.c_str(), &st) == 0;
}

util::Error TemporaryCache::Close() { return {}; }

std::string PersistentCache::GetPath() const {
  std::shared_lock lk(mu_);
  return dir_;
}

// rfind(prefix, 0) == 0 is a starts-with test, so an empty prefix matches every item. The limit is
// checked before each item, so the result holds at most limit items, in the order of items_.
std::vector<std::shared_ptr<Item>> PersistentCache::GetItemsByPrefix(const std::string& prefix, int limit) const {
  std::shared_lock lk(mu_);
  std::vector<std::shared_ptr<Item>> out;
  for (const auto& item : items_) {
    if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
    if (item->ID.rfind(prefix, 0) == 0) out.push_back(item);
  }
  return out;
}

// Removes only the first item with that id, and only from the in-memory list; a miss gives a
// NotFound error.
util::Error PersistentCache::DeleteItem(const std::string& id) {
  std::unique_lock lk(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i->ID == id; });
  if (it == items_.end()) return util::Error("cache item not found", util::ErrorKind::NotFound);
  items_.erase(it);
  return {};
}

util::Error PersistentCache::Close() { return {}; }

// Creating dir + "/.metadata" with mode 0700 also yields the cache folder itself; on any failure
// nothing is kept, so a later call tries again.
util::Result<TemporaryCache*> NewTemporaryCache(const std::string& dir, int64_t) {
  std::lock_guard lk(g_mu);
  // Once a cache exists, dir is not looked at, so a later call with another folder still gets the
  // first instance.
  if (g_temporary) return g_temporary.get();
  auto abs = Absolute(dir);
  if (!abs.ok()) return util::Error::Wrap("could not make directory for temporary cache", abs.error());
  if (util::Error e = util::MkdirAll(*abs + "/.metadata", 0700)) {
    return util::Error::Wrap("could not make directory for temporary cache", e);
  }
  g_temporary = std::make_unique<TemporaryCache>(*abs);
  return g_temporary.get();
}

// Unlike the other two caches, dir is used as given, not made absolute, and the MkdirAll error is
// returned without a wrapping message; the metadata folder gets mode 0755.
util::Result<PersistentCache*> NewPersistentCache(const std::string& dir) {
  std::lock_guard lk(g_mu);
  if (g_persistent) return g_persistent.get();
  if (util::Error e = util::MkdirAll(dir + "/.metadata", 0755)) return e;
  g_persistent = std::make_unique<PersistentCache>(dir);
  return g_persistent.get();
}

util::Result<ArtworkCache*> NewArtworkCache(const std::string& dir) {
  std::lock_guard lk(g_mu);
  if (g_artwork) return g_artwork.get();
  auto abs = Absolute(dir);
  if (!abs.ok()) return util::Error::Wrap("could not make directory for artwork cache", abs.error());
  // The artwork cache has no metadata subfolder; only the folder itself is created, with mode
  // 0700.
  if (util::Error e = util::MkdirAll(*abs, 0700)) return util::Error::Wrap("could not make directory for artwork cache", e);
  g_artwork = std::make_unique<ArtworkCache>(*abs);
  return g_artwork.get();
}

TemporaryCache* Temporary() {
  std::lock_guard lk(g_mu);
  return g_temporary.get();
}

PersistentCache* pc() {
  std::lock_guard lk(g_mu);
  return g_persistent.get();
}

}  // namespace omnel::cache
