/*
 * Wraps SQLite connections. Each Conn caches prepared statements by their SQL text in a list
 * ordered by recent use, indexed both by text and by handle. Prepare lends a statement out as a
 * StmtRef, and dropping that StmtRef returns the statement through GiveBack. A Pool lends out Conn
 * objects as Lease values and takes them back in Put, discarding connections from an older
 * statistics generation.
 */
#include "library/driver/ormdriver/conn.h"

#include <fmt/format.h>

namespace omnel::ormdriver {

using convert::SqlValue;
using util::Error;

// This reference gives back its own statement first, then takes over the other's. Clearing the
// source keeps it from giving the same statement back a second time.
StmtRef& StmtRef::operator=(StmtRef&& o) noexcept {
  if (this != &o) {
    Release();
    conn_ = o.conn_;
    stmt_ = o.stmt_;
    cached_ = o.cached_;
    o.conn_ = nullptr;
    o.stmt_ = nullptr;
  }
  return *this;
}

void StmtRef::Release() {
  if (conn_ && stmt_) conn_->GiveBack(stmt_, cached_);
  conn_ = nullptr;
  stmt_ = nullptr;
}

util::Result<std::unique_ptr<Conn>> Conn::Open(const std::string& uri, size_t cache_cap) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle that carries a message and must be closed. With no
    // handle, only the text of the result code is available.
    Error err(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return err;
  }
  sqlite3_extended_result_codes(db, 0);
  // Writers outside a transaction wait for the one that runs instead of failing at once.
  sqlite3_busy_timeout(db, 30000);
  std::unique_ptr<Conn> conn(new Conn(db, cache_cap));
  // Readers keep reading while a transaction writes.
  OMNEL_TRY(conn->Exec("PRAGMA journal_mode=WAL"));
  OMNEL_TRY(conn->Exec("PRAGMA synchronous=NORMAL"));

  return conn;
}

Conn::~Conn() {
  for (auto& e : lru_) sqlite3_finalize(e.stmt);
  sqlite3_close_v2(db_);
}

Error Conn::LastError() const { return Error(sqlite3_errmsg(db_)); }

util::Result<StmtRef> Conn::Prepare(const std::string& sql) {
  // A cached statement is reused only when no StmtRef holds it. Reuse moves it to the front of the
  // list, so eviction reaches it last.
  auto it = index_.find(sql);
  if (it != index_.end() && !it->second->in_use) {
    lru_.splice(lru_.begin(), lru_, it->second);
    it->second->in_use = true;
    return StmtRef(this, it->second->stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return LastError();
  }
  if (!stmt) return Error("sql: empty statement");
  // The new statement stays out of the cache and is marked uncached, so GiveBack finalises it.
  if (it != index_.end()) return StmtRef(this, stmt, false);  // the cached one is lent out
  lru_.push_front(Entry{sql, stmt, true});
  // The index key is a view of the string inside the list entry. It stays valid until Evict erases
  // the key together with the entry.
  index_.emplace(lru_.front().sql, lru_.begin());
  by_stmt_.emplace(stmt, lru_.begin());
  Evict();
  return StmtRef(this, stmt, true);
}

void Conn::Evict() {
  auto it = lru_.end();
  // Eviction walks from the least recently used end and skips statements that are lent out. The
  // cache can therefore stay above its cap until a later GiveBack trims it.
  while (lru_.size() > cap_ && it != lru_.begin()) {
    --it;
    if (it->in_use) continue;
    sqlite3_finalize(it->stmt);
    index_.erase(it->sql);
    by_stmt_.erase(it->stmt);
    it = lru_.erase(it);
  }
}

void Conn::GiveBack(sqlite3_stmt* stmt, bool cached) {
  if (!cached) {
    sqlite3_finalize(stmt);
    return;
  }
  // Reset and cleared bindings prepare the statement for its next user and drop the pointers Bind
  // left into argument memory.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto it = by_stmt_.find(stmt);
  if (it == by_stmt_.end()) {
    sqlite3_finalize(stmt);
    return;
  }
  it->second->in_use = false;
  Evict();
}

Error Conn::Exec(const std::string& sql) {
  auto st = Prepare(sql);
  if (!st.ok()) return st.error();
  int rc;
  while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return LastError();
  return {};
}

Error Bind(Conn& conn, sqlite3_stmt* stmt, const std::vector<SqlValue>& args) {
  const int want = sqlite3_bind_parameter_count(stmt);
  // The counts must match exactly. For example, two placeholders given three arguments fail before
  // anything is bound.
  if (want != static_cast<int>(args.size())) {
    return Error(fmt::format("sql: expected {} arguments, got {}", want, args.size()));
  }
  for (int i = 0; i < want; ++i) {
    const SqlValue& v = args[i];
    int rc = SQLITE_OK;
    switch (v.index()) {
      case 0: rc = sqlite3_bind_null(stmt, i + 1); break;
      case 1: rc = sqlite3_bind_int64(stmt, i + 1, std::get<int64_t>(v)); break;
      case 2: rc = sqlite3_bind_double(stmt, i + 1, std::get<double>(v)); break;
      case 3: {
        const auto& s = std::get<std::string>(v);
        rc = sqlite3_bind_text64(stmt, i + 1, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case 4: {
        const auto& b = std::get<std::vector<uint8_t>>(v);
        rc = sqlite3_bind_blob64(stmt, i + 1, b.data(), b.size(), SQLITE_STATIC);
        break;
      }
    }
    if (rc != SQLITE_OK) return conn.LastError();
  }
  return {};
}

SqlValue ColumnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return int64_t{sqlite3_column_int64(stmt, i)};
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
      return std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt, i));
    }
    // NULL, and any type not listed, reads back as the empty variant.
    default: return std::monostate{};
  }
}

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Return();
    pool_ = o.pool_;
    conn_ = std::move(o.conn_);
    o.pool_ = nullptr;
  }
  return *this;
}

void Lease::Return() {
  if (!conn_) return;
  // A connection goes back to the pool only outside a transaction.
  if (!sqlite3_get_autocommit(conn_->db())) sqlite3_exec(conn_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
  // Without a pool, the connection is closed when the lease resets it.
  if (pool_) pool_->Put(std::move(conn_));
  conn_.reset();
}

util::Result<Lease> Pool::Acquire() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return Error("sql: database is closed");
    // Idle connections are taken newest first. Those from an older generation are dropped, which
    // closes them.
    while (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      if (conn->generation == generation_) return Lease(this, std::move(conn));
    }
  }
  // The open happens outside the lock. The generation is read before opening, so statistics
  // renewed during the open make this connection stale when it is put back.
  const uint64_t generation = generation_;
  auto conn = Conn::Open(uri_, cache_cap_);
  if (!conn.ok()) return conn.error();
  conn.value()->generation = generation;
  return Lease(this, std::move(conn).value());
}

void Pool::Put(std::unique_ptr<Conn> conn) {
  std::lock_guard lk(mu_);
  if (closed_ || idle_.size() >= max_idle_ || conn->generation != generation_) return;  // closed when dropped here
  idle_.push_back(std::move(conn));
}

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // The swap moves the idle connections out, so they close after the lock is released.
    drop.swap(idle_);
  }
}

size_t Pool::CachedStatements() {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& c : idle_) n += c->CacheSize();
  return n;
}

}  // namespace omnel::ormdriver
