#pragma once
// SQLite connections with a bounded cache of prepared statements each, and the pool that lends
// them out: a transaction keeps one connection for itself, other statements borrow one per call.
#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/convert/fields.h"
#include "core/util/error.h"

namespace omnel::ormdriver {

class Conn;

// A prepared statement lent by a connection; reset and given back when dropped.
class StmtRef {
 public:
  StmtRef() = default;
  StmtRef(Conn* conn, sqlite3_stmt* stmt, bool cached) : conn_(conn), stmt_(stmt), cached_(cached) {}
  StmtRef(StmtRef&& o) noexcept { *this = std::move(o); }
  StmtRef& operator=(StmtRef&& o) noexcept;
  ~StmtRef() { Release(); }
  sqlite3_stmt* get() const { return stmt_; }
  void Release();

 private:
  Conn* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
};

class Conn {
 public:
  static util::Result<std::unique_ptr<Conn>> Open(const std::string& uri, size_t cache_cap);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* db() const { return db_; }
  // The prepared statement for the text: reused from the cache, or prepared and cached (the
  // least recently used one is finalised beyond the cap). A statement still lent out is never
  // shared: a second user gets one of its own.
  util::Result<StmtRef> Prepare(const std::string& sql);
  // Runs a statement without reading rows.
  util::Error Exec(const std::string& sql);
  util::Error LastError() const;
  size_t CacheSize() const { return lru_.size(); }

  uint64_t generation = 0;  // of the table statistics the connection planned its statements with

 private:
  friend class StmtRef;
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool in_use;
  };
  explicit Conn(sqlite3* db, size_t cap) : db_(db), cap_(cap) {}
  void GiveBack(sqlite3_stmt* stmt, bool cached);
  void Evict();

  sqlite3* db_;
  size_t cap_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::unordered_map<sqlite3_stmt*, std::list<Entry>::iterator> by_stmt_;
};

// Binds the arguments in order (text and blobs are not copied: they must outlive the step).
util::Error Bind(Conn& conn, sqlite3_stmt* stmt, const std::vector<convert::SqlValue>& args);
convert::SqlValue ColumnValue(sqlite3_stmt* stmt, int i);

class Pool;

// A connection borrowed from the pool; goes back (with any open transaction rolled back) when dropped.
class Lease {
 public:
  Lease() = default;
  Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& o) noexcept;
  ~Lease() { Return(); }
  Conn* get() const { return conn_.get(); }
  Conn* operator->() const { return conn_.get(); }
  void Return();

 private:
  Pool* pool_ = nullptr;
  std::unique_ptr<Conn> conn_;
};

class Pool {
 public:
  Pool(std::string uri, size_t max_idle, size_t cache_cap)
      : uri_(std::move(uri)), max_idle_(max_idle), cache_cap_(cache_cap) {}
  util::Result<Lease> Acquire();
  void Put(std::unique_ptr<Conn> conn);
  // Closes the idle connections; later acquisitions fail.
  void Close();
  // Prepared statements held by the idle connections.
  size_t CachedStatements();
  // New table statistics were written: a connection loads them only when it opens, so the older
  // ones are closed instead of being lent out again.
  void StatisticsRenewed() { ++generation_; }

 private:
  std::mutex mu_;
  std::string uri_;
  size_t max_idle_;
  size_t cache_cap_;
  bool closed_ = false;
  std::atomic<uint64_t> generation_{0};
  std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace omnel::ormdriver
