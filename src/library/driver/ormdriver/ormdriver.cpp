/*
 * Runs the driver interface's operations on SQLite. Each operation looks up the record type's
 * table description in the registry, builds SQL (expanded by Expand, or written inline for inserts
 * and schema changes) and runs it through Run on one connection. WithConn chooses that connection:
 * the transaction's own when the driver belongs to a transaction, otherwise one leased from the
 * shared pool for the call. Transaction hands its function a second Driver that shares the same
 * Shared state plus a TxState, whose ended flag turns any later use into an error. Batched writes
 * and table creation group their statements under WriteScope, and both may renew planner
 * statistics with ANALYZE.
 */
#include "library/driver/ormdriver/ormdriver.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/log/log.h"
#include "library/driver/ormdriver/conn.h"
#include "library/driver/ormdriver/sqlbuild.h"

namespace omnel::ormdriver {

using convert::FieldDef;
using convert::FieldTable;
using convert::SqlValue;
using driver::Querier;
using driver::RecordList;
using util::Error;

namespace {
// Run logs statements that take longer than this as slow, with their elapsed time and text.
constexpr auto kSlowStatement = std::chrono::milliseconds(200);

// The one not-found value: callers compare with it, so it is made once.
const Error& NotFoundError() {
  // Built once on first use. IsNotFoundErr compares with SameAs against this instance, so
  // NewErrNotFound returns it rather than a new error.
  static const Error e("record not found", util::ErrorKind::NotFound);
  return e;
}

// "file:" URI of a path: characters that would end the path part are escaped.
std::string FileUri(const std::string& path) {
  // Example: "/a#b" becomes "file:/a%23b?mode=rwc". The mode parameter asks SQLite to open the
  // file for reading and writing and to create it when missing.
  std::string out = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "?mode=rwc";
}

// Logs the error with the statement text and passes it back unchanged, so a caller can write
// return Logged(...).
Error Logged(const std::string& sql, Error err) {
  log::Error("sql statement failed", {{"error", err}, {"sql", sql}});
  return err;
}

// Prepares, binds and steps one statement; `row` sees each result row.
template <class RowFn>
Error Run(Conn& c, const std::string& sql, const std::vector<SqlValue>& args, RowFn&& row) {
  // Timing starts before Prepare, so the slow-statement warning also counts preparation and
  // binding.
  const auto start = std::chrono::steady_clock::now();
  auto st = c.Prepare(sql);
  if (!st.ok()) return Logged(sql, st.error());
  OMNEL_TRY(Bind(c, st->get(), args));
  // Each SQLITE_ROW goes to row, and a failing row callback ends the run with its error. After the
  // loop, any result other than SQLITE_DONE is reported as the connection's last error and logged
  // with the SQL.
  int rc;
  while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) OMNEL_TRY(row(st->get()));
  if (rc != SQLITE_DONE) return Logged(sql, c.LastError());
  const auto took = std::chrono::steady_clock::now() - start;
  // Only successful runs reach the timing check, because failed ones return earlier.
  if (took > kSlowStatement) log::Warn("slow sql statement", {{"elapsed", took}, {"sql", sql}});
  return {};
}

// This form is for statements whose rows, if any, are ignored: BEGIN, COMMIT, ROLLBACK, DDL and
// inserts.
Error Run(Conn& c, const std::string& sql, const std::vector<SqlValue>& args = {}) {
  return Run(c, sql, args, [](sqlite3_stmt*) { return Error{}; });
}

// Reads rows into records, matching result columns to the table's columns by name once per run.
class RecordDecoder {
 public:
  explicit RecordDecoder(const TableInfo& t) : t_(t) {}
  Error operator()(sqlite3_stmt* s, void* rec) {
    // The column map is built from the first row only, since every row of one statement has the
    // same columns. Result columns that match no table column map to nullptr and are skipped, for
    // example a computed column with its own name.
    if (!ready_) {
      const int n = sqlite3_column_count(s);
      map_.assign(n, nullptr);
      for (int i = 0; i < n; ++i) map_[i] = t_.Column(sqlite3_column_name(s, i));
      ready_ = true;
    }
    for (size_t i = 0; i < map_.size(); ++i) {
      if (map_[i]) OMNEL_TRY(convert::SetColumn(*map_[i], rec, ColumnValue(s, static_cast<int>(i))));
    }
    return {};
  }

 private:
  const TableInfo& t_;
  std::vector<const FieldDef*> map_;
  bool ready_ = false;
};

// Exposes the statement's current row to RowReader users (raw sinks and DecodeRow). It is only
// meaningful while the statement is positioned on that row.
class StmtRow final : public driver::RowReader {
 public:
  explicit StmtRow(sqlite3_stmt* s) : s_(s) {}
  int Columns() const override { return sqlite3_column_count(s_); }
  std::string_view Name(int i) const override { return sqlite3_column_name(s_, i); }
  SqlValue Column(int i) const override { return ColumnValue(s_, i); }

 private:
  sqlite3_stmt* s_;
};

// A key counts as unset when it is null, integer 0 or an empty string. Write lets the database
// assign the key for such rows, and DoSave inserts them instead of upserting.
bool Unset(const SqlValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return true;
  if (const auto* i = std::get_if<int64_t>(&v)) return *i == 0;
  if (const auto* s = std::get_if<std::string>(&v)) return s->empty();
  return false;
}

// Runs several statements as one: in a transaction of their own unless one is open already.
class WriteScope {
 public:
  // sqlite3_get_autocommit is nonzero only when no transaction is open. Inside Transaction, or any
  // open BEGIN, the scope does nothing and the outer transaction decides the outcome.
  WriteScope(Conn& c, bool wanted) : c_(c), active_(wanted && sqlite3_get_autocommit(c.db())) {}
  Error Begin() { return active_ ? Run(c_, "BEGIN IMMEDIATE") : Error{}; }
  Error End(Error err) {
    if (!active_) return err;
    // A failed statement rolls back everything since BEGIN IMMEDIATE and returns the original
    // error; the ROLLBACK's own result is dropped.
    if (err) {
      Run(c_, "ROLLBACK");
      return err;
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back to return the
    // connection to autocommit mode before the commit error is returned.
    if (Error e = Run(c_, "COMMIT")) {
      Run(c_, "ROLLBACK");
      return e;
    }
    return {};
  }

 private:
  Conn& c_;
  bool active_;
};
}  // namespace

struct Driver::Shared {
  // One Shared is held jointly by the driver from Open, every transaction driver and every open
  // cursor, so the pool outlives each of them.
  Shared(std::string uri, Config c) : config(c), pool(std::move(uri), kMaxIdleConnections, kStatementCacheCap) {}
  Config config;
  Pool pool;
  Registry registry;
  std::mutex tx_mu;  // held for the whole of each transaction
  // Holds the thread that runs the current outer transaction, or a default id when there is none.
  // Transaction reads it without the lock so it can refuse a nested call from that same thread.
  std::atomic<std::thread::id> tx_owner{};
};

// State of one outer transaction, shared by its driver, its savepoint drivers and its cursors: the
// leased connection, whether the transaction has finished, and a counter used to name savepoints.
struct Driver::TxState {
  // Points at the connection behind the lease that Transaction holds; it is only used while ended
  // is false.
  Conn* conn = nullptr;
  bool ended = false;
  int savepoints = 0;
};

Driver::Driver(std::shared_ptr<Shared> shared, std::shared_ptr<TxState> tx)
    : shared_(std::move(shared)), tx_(std::move(tx)) {}
Driver::~Driver() = default;

std::shared_ptr<Driver> Open(const std::string& path, Config config) {
  // The library holds personal data: a new file is readable by its owner alone (SQLite gives its
  // journal files the same mode). A file that cannot be made shows its error at the first statement.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Only the creation mode matters here. A failure is ignored so that the error shows up when the
  // pool opens the database.
  if (fd >= 0) ::close(fd);
  return std::make_shared<Driver>(std::make_shared<Driver::Shared>(FileUri(path), config), nullptr);
}

util::Result<std::shared_ptr<driver::Driver>> NewWithConfig(const std::string& path, Config config) {
  static std::once_flag once;
  static std::shared_ptr<driver::Driver> instance;
  // Only the first call's path and config are used; every later call gets the same driver,
  // whatever it passes.
  std::call_once(once, [&] { instance = Open(path, config); });
  return instance;
}

template <class F>
Error Driver::WithConn(F&& f) {
  // A transaction driver always runs on the transaction's connection. Once the transaction has
  // ended it refuses to run, for example when the function kept the driver after returning.
  if (tx_) {
    if (tx_->ended) return Error("sql: transaction has already been committed or rolled back");
    return f(*tx_->conn);
  }
  // Otherwise each call leases a connection for its own duration, so consecutive calls may run on
  // different connections.
  auto lease = shared_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return f(*lease->get());
}

Error Driver::Close() {
  // Closing a transaction's driver leaves the shared pool alone; only a driver without a
  // transaction closes the pool.
  if (tx_) return {};
  shared_->pool.Close();
  return {};
}

bool Driver::IsNotFoundErr(const Error& err) const { return err.SameAs(NotFoundError()); }
Error Driver::NewErrNotFound() const { return NotFoundError(); }

size_t Driver::CachedStatements() const {
  // A transaction driver reports its own connection's cache, or 0 once the transaction has ended.
  if (tx_) return tx_->conn && !tx_->ended ? tx_->conn->CacheSize() : 0;
  return shared_->pool.CachedStatements();
}

// ----- writes ----------------------------------------------------------------------------------

Error Driver::Write(const FieldTable& t, RecordList recs, int batch_size, bool upsert,
                    const std::vector<std::string>& omit) {
  // These checks run before any connection is taken: a type with no table, an empty batch and an
  // unknown omitted column all return without touching the database.
  const TableInfo& ti = shared_->registry.Get(t);
  if (ti.name.empty()) return Error(fmt::format("{} has no table", t.type_name));
  if (recs.size == 0) return {};
  for (const auto& c : omit)
    if (!ti.Column(c)) return Error(fmt::format("unknown column \"{}\" of {}", c, ti.name));
  const FieldDef* pk = ti.Pk();
  std::vector<const FieldDef*> cols;
  std::vector<const FieldDef*> update;
  for (const FieldDef* f : ti.columns) {
    // The primary key is never dropped by omit, and it is never placed in the upsert's update
    // list.
    if (f != pk && std::find(omit.begin(), omit.end(), f->column) != omit.end()) continue;
    cols.push_back(f);
    if (f != pk) update.push_back(f);
  }
  // Rows whose key the database assigns are written one by one to read their new key back.
  std::vector<size_t> plain, fresh;
  // Example: with an integer key, records whose key is 0 go to fresh and are inserted one at a
  // time without the key column. All other records go to plain, including every record of a table
  // without an auto key.
  for (size_t i = 0; i < recs.size; ++i) {
    if (ti.auto_pk && Unset(convert::ColumnValue(*pk, recs.at(i)))) {
      fresh.push_back(i);
    } else {
      plain.push_back(i);
    }
  }
  std::vector<const FieldDef*> fresh_cols;
  for (const FieldDef* f : cols)
    if (f != pk) fresh_cols.push_back(f);

  return WithConn([&](Conn& c) -> Error {
    // Passing -1 reads SQLite's current limit on host parameters per statement without changing
    // it.
    const size_t max_vars = static_cast<size_t>(sqlite3_limit(c.db(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    size_t per = batch_size > 0 ? static_cast<size_t>(batch_size) : plain.size();
    // Rows per statement are capped so that rows times columns stays within the variable limit.
    // Example: with a limit of 999, 10 columns and batch_size 0, per is 99, so 250 plain rows need
    // 3 inserts, and 2 fresh rows add 2 more, giving statements = 5.
    per = std::max<size_t>(1, std::min(per, max_vars / std::max<size_t>(1, cols.size())));
    const size_t statements = (plain.size() + per - 1) / per + fresh.size();
    // A scope only opens when more than one statement will run; a single insert relies on SQLite's
    // implicit transaction.
    WriteScope scope(c, statements > 1 && !shared_->config.skip_default_transaction);
    OMNEL_TRY(scope.Begin());
    Error err;
    std::vector<SqlValue> args;
    // The loop stops at the first failing statement. err then goes to scope.End, which rolls back
    // only when the scope is active.
    for (size_t at = 0; at < plain.size() && !err; at += per) {
      const size_t n = std::min(per, plain.size() - at);
      args.clear();
      args.reserve(n * cols.size());
      for (size_t r = 0; r < n; ++r) {
        void* rec = recs.at(plain[at + r]);
        for (const FieldDef* f : cols) args.push_back(StoredValue(*f, rec));
      }
      err = Run(c, InsertSql(ti, cols, n, upsert, update), args);
    }
    // Every fresh row shares one single-row statement text, built once.
    const std::string one = fresh.empty() ? std::string() : InsertSql(ti, fresh_cols, 1, upsert, update);
    for (size_t i = 0; i < fresh.size() && !err; ++i) {
      void* rec = recs.at(fresh[i]);
      args.clear();
      for (const FieldDef* f : fresh_cols) args.push_back(StoredValue(*f, rec));
      err = Run(c, one, args);
      // The new rowid is copied into the record's key field right after that record's insert,
      // before the next insert changes last_insert_rowid.
      if (!err) err = convert::SetColumn(*pk, rec, SqlValue(int64_t{sqlite3_last_insert_rowid(c.db())}));
    }
    OMNEL_TRY(scope.End(err));
    // Without statistics the planner sorts a whole table for a page of it instead of walking the
    // order's index; they are renewed each time the rows written have doubled.
    const int64_t written = ti.written.fetch_add(static_cast<int64_t>(recs.size)) + static_cast<int64_t>(recs.size);
    int64_t due = ti.next_analysis.load();
    // compare_exchange lets only one concurrent writer claim the renewal; another writer finds due
    // already moved and skips it. A failed ANALYZE is only logged, because the rows are already
    // committed.
    if (written >= due && ti.next_analysis.compare_exchange_strong(due, written * 2)) {
      if (Error e = Run(c, "ANALYZE " + Quote(ti.name))) {
        log::Warn("could not renew table statistics", {{"error", e}});
      } else {
        shared_->pool.StatisticsRenewed();
      }
    }
    return Error{};
  });
}

Error Driver::DoBatchCreate(const FieldTable& t, RecordList recs, int batch_size) {
  return Write(t, recs, batch_size, false, {});
}

Error Driver::DoBatchUpsert(const FieldTable& t, RecordList recs, int batch_size,
                            const std::vector<std::string>& omit) {
  return Write(t, recs, batch_size, true, omit);
}

Error Driver::DoSave(const FieldTable& t, void* rec) {
  const TableInfo& ti = shared_->registry.Get(t);
  if (!ti.Pk()) return Error(fmt::format("{} has no primary key", t.type_name));
  const bool insert = Unset(convert::ColumnValue(*ti.Pk(), rec));
  // A record with an unset key is inserted and gets a new key. A record with a key set is upserted
  // in a batch of 1, which replaces every non-key column of an existing row.
  return Write(t, RecordList{rec, 1, 0}, 1, !insert, {});
}

Error Driver::DoUpdates(const FieldTable& t, const Querier& q, const std::map<std::string, driver::Value>& values) {
  const TableInfo& ti = shared_->registry.Get(t);
  // Update and delete texts pass through Expand, so list values become placeholder lists before
  // binding.
  auto st = BuildUpdates(ti, shared_->registry, q, values);
  if (!st.ok()) return st.error();
  auto ex = Expand(*st);
  if (!ex.ok()) return ex.error();
  return WithConn([&](Conn& c) { return Run(c, ex->sql, ex->args); });
}

Error Driver::DoDelete(const FieldTable& t, const Querier& q) {
  const TableInfo& ti = shared_->registry.Get(t);
  auto st = BuildDelete(ti, shared_->registry, q);
  if (!st.ok()) return st.error();
  auto ex = Expand(*st);
  if (!ex.ok()) return ex.error();
  return WithConn([&](Conn& c) { return Run(c, ex->sql, ex->args); });
}

Error Driver::DoDeleteAll(const FieldTable& t) {
  const TableInfo& ti = shared_->registry.Get(t);
  // Uses no WHERE and no Expand, so it removes every row of the table; DoDelete, by contrast,
  // refuses an empty condition.
  return WithConn([&](Conn& c) { return Run(c, "DELETE FROM " + Quote(ti.name)); });
}

// ----- tables ----------------------------------------------------------------------------------

Error Driver::DoCreateTable(const FieldTable& t, void* zero) {
  const TableInfo& ti = shared_->registry.Get(t);
  if (ti.name.empty()) return Error(fmt::format("{} has no table", t.type_name));
  return WithConn([&](Conn& c) -> Error {
    std::vector<std::string> have;
    OMNEL_TRY(Run(c, "SELECT name FROM pragma_table_info(?)", {SqlValue(ti.name)}, [&](sqlite3_stmt* s) {
      have.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      return Error{};
    }));
    // Creation, added columns and indexes run in one transaction, unless skip_default_transaction
    // is set or a transaction is already open.
    WriteScope scope(c, !shared_->config.skip_default_transaction);
    OMNEL_TRY(scope.Begin());
    Error err;
    if (have.empty()) {
      err = Run(c, CreateTableSql(ti, zero));
    } else {
      // Columns are only ever added; a key cannot be added to an existing table.
      for (const FieldDef* f : ti.columns) {
        if (err) break;
        if (std::find(have.begin(), have.end(), f->column) != have.end()) continue;
        if (f == ti.Pk()) {
          err = Error(fmt::format("table {} has no primary key column \"{}\"", ti.name, f->column));
          break;
        }
        // Existing columns are never changed or dropped. Each missing column gets the same
        // definition CREATE TABLE would give it, default included, so existing rows read its zero
        // value.
        err = Run(c, "ALTER TABLE " + Quote(ti.name) + " ADD COLUMN " + ColumnDefinition(ti, *f, zero));
      }
    }
    for (const FieldDef* f : ti.columns) {
      if (err) break;
      // The key column is skipped here, since its primary-key definition already indexes it.
      if (f->Has(convert::kIndexed) && f != ti.Pk()) err = Run(c, CreateIndexSql(ti, *f));
    }
    OMNEL_TRY(scope.End(err));
    // Counting starts again for a table made anew (after a drop).
    ti.written = 0;
    // These counters reset on every DoCreateTable call, whether the table was created or only
    // migrated. Write's next ANALYZE then comes after 1000 records.
    ti.next_analysis = 1000;
    // A table without statistics gets them now, for the planner (see Write).
    int64_t stats = 0;
    // sqlite_stat1 exists only after some ANALYZE has run in the database, so its presence is
    // checked before it is queried.
    OMNEL_TRY(Run(c, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'", {}, [&](sqlite3_stmt* s) {
      stats = sqlite3_column_int64(s, 0);
      return Error{};
    }));
    if (stats) {
      OMNEL_TRY(Run(c, "SELECT count(*) FROM sqlite_stat1 WHERE tbl = ?", {SqlValue(ti.name)}, [&](sqlite3_stmt* s) {
        stats = sqlite3_column_int64(s, 0);
        return Error{};
      }));
    }
    // The table already has statistics rows, so the analysis is skipped.
    if (stats) return Error{};
    OMNEL_TRY(Run(c, "ANALYZE " + Quote(ti.name)));
    shared_->pool.StatisticsRenewed();
    return Error{};
  });
}

Error Driver::DoDropTables(const std::vector<const FieldTable*>& tables) {
  return WithConn([&](Conn& c) -> Error {
    for (const FieldTable* t : tables) {
      const TableInfo& ti = shared_->registry.Get(*t);
      // IF EXISTS makes dropping a missing table a no-op. The loop stops at the first failure, and
      // earlier drops stay done.
      OMNEL_TRY(Run(c, "DROP TABLE IF EXISTS " + Quote(ti.name)));
    }
    return {};
  });
}

// ----- reads -----------------------------------------------------------------------------------

util::Result<int64_t> Driver::DoCount(const FieldTable& t, const Querier& q) {
  const TableInfo& ti = shared_->registry.Get(t);
  // The count form stops before ORDER BY, LIMIT and OFFSET, so the single row read holds the
  // count.
  auto st = BuildSelect(Scope(ti, shared_->registry, q.Joins()), q, SelectOptions{.count = true});
  if (!st.ok()) return st.error();
  auto ex = Expand(*st);
  if (!ex.ok()) return ex.error();
  int64_t n = 0;
  OMNEL_TRY(WithConn([&](Conn& c) {
    return Run(c, ex->sql, ex->args, [&](sqlite3_stmt* s) {
      n = sqlite3_column_int64(s, 0);
      return Error{};
    });
  }));
  return n;
}

Error Driver::DoFind(const FieldTable& t, driver::RecordSink out, const Querier& q) {
  const TableInfo& ti = shared_->registry.Get(t);
  auto st = BuildSelect(Scope(ti, shared_->registry, q.Joins()), q);
  if (!st.ok()) return st.error();
  auto ex = Expand(*st);
  if (!ex.ok()) return ex.error();
  // One decoder serves every row of this statement, and out.append supplies fresh record storage
  // for each row before it is decoded.
  RecordDecoder decode(ti);
  return WithConn([&](Conn& c) {
    return Run(c, ex->sql, ex->args, [&](sqlite3_stmt* s) { return decode(s, out.append(out.ctx)); });
  });
}

Error Driver::DoFindOne(const FieldTable& t, void* rec, const Querier& q) {
  const TableInfo& ti = shared_->registry.Get(t);
  // A limit of 1 overrides the query's own limit.
  auto st = BuildSelect(Scope(ti, shared_->registry, q.Joins()), q, SelectOptions{.limit = 1});
  if (!st.ok()) return st.error();
  auto ex = Expand(*st);
  if (!ex.ok()) return ex.error();
  RecordDecoder decode(ti);
  bool found = false;
  OMNEL_TRY(WithConn([&](Conn& c) {
    return Run(c, ex->sql, ex->args, [&](sqlite3_stmt* s) {
      found = true;
      return decode(s, rec);
    });
  }));
  // If no row came back, the result is the shared not-found error, which IsNotFoundErr recognises.
  return found ? Error{} : NotFoundError();
}

Error Driver::DoGet(const FieldTable& t, void* rec) {
  const TableInfo& ti = shared_->registry.Get(t);
  if (!ti.Pk()) return Error(fmt::format("{} has no primary key", t.type_name));
  // The key value is read from rec in its stored form, and the row found is decoded back into the
  // same record.
  const std::string sql =
      "SELECT " + ti.name + ".* FROM " + ti.name + " WHERE " + Quote(ti.Pk()->column) + " = ? LIMIT 1";
  RecordDecoder decode(ti);
  bool found = false;
  OMNEL_TRY(WithConn([&](Conn& c) {
    return Run(c, sql, {StoredValue(*ti.Pk(), rec)}, [&](sqlite3_stmt* s) {
      found = true;
      return decode(s, rec);
    });
  }));
  return found ? Error{} : NotFoundError();
}

Error Driver::DoRaw(std::string_view sql, const std::vector<driver::Value>& args, const driver::RowSink& sink) {
  // Raw SQL still passes through Expand, so list arguments become placeholder lists and the number
  // of ? must match args.
  auto ex = Expand(Statement{std::string(sql), args});
  if (!ex.ok()) return ex.error();
  return WithConn([&](Conn& c) {
    // Without a sink the statement is still stepped to the end, which suits statements run only
    // for their effect.
    return Run(c, ex->sql, ex->args, [&](sqlite3_stmt* s) { return sink ? sink(StmtRow(s)) : Error{}; });
  });
}

// ----- cursor ----------------------------------------------------------------------------------

namespace {
class OrmCursor final : public driver::Cursor {
 public:
  // A cursor built from an error yields no rows and reports that error from Err.
  explicit OrmCursor(Error err) : err_(std::move(err)) {}
  OrmCursor(Lease lease, std::shared_ptr<void> keep, const TableInfo* model)
      : keep_(std::move(keep)), lease_(std::move(lease)), model_(model) {}

  // The SQL and arguments are kept in members, so the statement and the log messages can refer to
  // them for as long as the cursor lives.
  Error Start(Conn& c, Expanded ex) {
    sql_ = std::move(ex.sql);
    args_ = std::move(ex.args);
    auto st = c.Prepare(sql_);
    if (!st.ok()) return Logged(sql_, st.error());
    st_ = std::move(st).value();
    conn_ = &c;
    return Bind(c, st_.get(), args_);
  }
  // The error is stored and the lease returned at once, so a failed cursor holds no connection.
  void Fail(Error err) {
    err_ = std::move(err);
    Close();
  }

  Error Close() override {
    // The statement is released before the lease, while its connection is still leased. Close may
    // run more than once.
    st_.Release();
    lease_.Return();
    has_row_ = false;
    return {};
  }
  Error Err() override { return err_; }
  bool Next() override {
    has_row_ = false;
    // After Close, or after a failed Start, there is no statement, and Next keeps returning false.
    if (!st_.get()) return false;
    const int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) return has_row_ = true;
    if (rc != SQLITE_DONE) err_ = Logged(sql_, conn_->LastError());
    // At the end of the rows, or on an error, the cursor closes itself and returns the connection
    // before the caller calls Close.
    Close();
    return false;
  }

  Error DecodeInto(const FieldTable& t, void* rec) override {
    if (!has_row_) return Error("sql: no current row");
    // The decoder of the model's table is kept; another table is matched for this row alone.
    if (model_ && model_->fields == &t) {
      if (!decoder_) decoder_ = std::make_unique<RecordDecoder>(*model_);
      return (*decoder_)(st_.get(), rec);
    }
    return driver::DecodeRow(StmtRow(st_.get()), t, rec);
  }

 private:
  Error err_;
  // Keeps the pool, or for a transaction cursor the TxState, alive for as long as the cursor
  // exists.
  std::shared_ptr<void> keep_;  // what the connection belongs to
  Lease lease_;                 // declared before the statement: the statement goes back first
  Conn* conn_ = nullptr;
  StmtRef st_;
  std::string sql_;
  std::vector<SqlValue> args_;
  const TableInfo* model_ = nullptr;
  std::unique_ptr<RecordDecoder> decoder_;
  bool has_row_ = false;
};
}  // namespace

Driver::CursorPtr Driver::DoCursor(const FieldTable& t, const Querier& q) {
  const TableInfo& ti = shared_->registry.Get(t);
  auto st = BuildSelect(Scope(ti, shared_->registry, q.Joins()), q);
  if (!st.ok()) return std::make_unique<OrmCursor>(st.error());
  auto ex = Expand(*st);
  if (!ex.ok()) return std::make_unique<OrmCursor>(ex.error());
  std::unique_ptr<OrmCursor> cur;
  Conn* conn = nullptr;
  if (tx_) {
    if (tx_->ended) return std::make_unique<OrmCursor>(Error("sql: transaction has already been committed or rolled back"));
    // A transaction cursor leases nothing; it steps on the transaction's connection.
    cur = std::make_unique<OrmCursor>(Lease(), tx_, &ti);
    conn = tx_->conn;
  } else {
    auto lease = shared_->pool.Acquire();
    if (!lease.ok()) return std::make_unique<OrmCursor>(lease.error());
    conn = lease->get();
    cur = std::make_unique<OrmCursor>(std::move(lease).value(), shared_, &ti);
  }
  // Start's error is stored in the cursor rather than returned, so a caller always gets a cursor
  // and reads any error through Err.
  if (Error err = cur->Start(*conn, std::move(ex).value())) cur->Fail(err);
  return cur;
}

// ----- transactions ----------------------------------------------------------------------------

Error Driver::Transaction(const TxFunc& fn) {
  // Nested calls on a transaction driver become savepoints sp1, sp2, … on the same connection.
  // own_lock_ serialises Transaction calls made on this one driver object.
  if (tx_) {
    // Inside a transaction: a savepoint of it, under this driver's own lock.
    std::lock_guard lk(own_lock_);
    if (tx_->ended) return Error("sql: transaction has already been committed or rolled back");
    Conn& c = *tx_->conn;
    const std::string name = fmt::format("sp{}", ++tx_->savepoints);
    OMNEL_TRY(Run(c, "SAVEPOINT " + name));
    Driver inner(shared_, tx_);
    Error err = fn(inner);
    if (err) {
      // ROLLBACK TO undoes the savepoint's work but leaves the savepoint open, so RELEASE follows
      // to remove it. If the rollback fails, its text wraps the function's error.
      if (Error rb = Run(c, "ROLLBACK TO " + name)) return Error::Wrap(rb.Text(), err);
      Run(c, "RELEASE " + name);
      return err;
    }
    // Releasing merges the savepoint's changes into the enclosing transaction; nothing is
    // committed until the outer transaction ends.
    return Run(c, "RELEASE " + name);
  }

  // The outer driver used from inside its own transaction would wait for itself for ever.
  if (shared_->tx_owner.load() == std::this_thread::get_id()) {
    return Error("sql: transaction started inside a transaction; use the driver the function was given");
  }
  // tx_mu serialises outer transactions across threads. The owner is recorded after the lock is
  // taken, and OwnerGuard clears it before the lock is released, because locals are destroyed in
  // reverse order.
  std::lock_guard lk(shared_->tx_mu);
  shared_->tx_owner = std::this_thread::get_id();
  struct OwnerGuard {
    std::atomic<std::thread::id>& owner;
    ~OwnerGuard() { owner = std::thread::id(); }
  } owner{shared_->tx_owner};
  // The lease is held until Transaction returns, and every statement of the transaction runs on
  // its connection.
  auto lease = shared_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  Conn& c = *lease->get();
  // Taking the write lock at the start keeps two writers from deadlocking on an upgrade.
  OMNEL_TRY(Run(c, "BEGIN IMMEDIATE"));
  auto state = std::make_shared<TxState>();
  state->conn = &c;
  // fn receives tx, not this driver. EndGuard sets ended on every return or throw, so copies of tx
  // kept afterwards are refused.
  Driver tx(shared_, state);
  struct EndGuard {
    TxState& s;
    ~EndGuard() { s.ended = true; }
  } guard{*state};
  Error err;
  try {
    err = fn(tx);
  } catch (...) {
    Run(c, "ROLLBACK");
    throw;
  }
  if (err) {
    if (Error rb = Run(c, "ROLLBACK")) return Error::Wrap(rb.Text(), err);
    return err;
  }
  // A failed COMMIT is followed by ROLLBACK, so the connection goes back to the pool without an
  // open transaction.
  if (Error e = Run(c, "COMMIT")) {
    Run(c, "ROLLBACK");
    return e;
  }
  return {};
}

}  // namespace omnel::ormdriver
