#pragma once
// The storage driver over SQLite: tables, columns and statements come from the records' field
// tables. One lock serialises the program's transactions; statements outside a transaction take no
// lock and are ordered by the database's own locking.
#include <memory>
#include <mutex>
#include <string>

#include "library/driver/driver.h"

namespace omnel::ormdriver {

struct Config {
  // Multi-statement writes outside Transaction (batches, migrations) run without a transaction
  // of their own.
  bool skip_default_transaction = false;
  // Migrations create no foreign keys (the field tables declare none either way).
  bool disable_foreign_key_constraint_when_migrating = false;
};

inline constexpr size_t kStatementCacheCap = 128;  // prepared statements kept per connection
inline constexpr size_t kMaxIdleConnections = 4;

class Driver;
class Conn;

// The program-wide driver over the database file at `path`, made on the first call; later calls
// return it. The file is opened at the first statement (created when missing).
util::Result<std::shared_ptr<driver::Driver>> NewWithConfig(const std::string& path, Config config);

// A driver of its own over the file (tools, tests); the program uses NewWithConfig.
std::shared_ptr<Driver> Open(const std::string& path, Config config = {});

class Driver final : public driver::Driver {
 public:
  struct Shared;
  struct TxState;
  Driver(std::shared_ptr<Shared> shared, std::shared_ptr<TxState> tx);
  ~Driver() override;

  util::Error Close() override;
  bool IsNotFoundErr(const util::Error& err) const override;
  util::Error NewErrNotFound() const override;
  util::Error Transaction(const TxFunc& fn) override;

  // Prepared statements held by the idle connections (the transaction's, for its driver).
  size_t CachedStatements() const;

  util::Error DoBatchCreate(const driver::FieldTable& t, driver::RecordList recs, int batch_size) override;
  util::Error DoBatchUpsert(const driver::FieldTable& t, driver::RecordList recs, int batch_size,
                            const std::vector<std::string>& omit) override;
  util::Result<int64_t> DoCount(const driver::FieldTable& t, const driver::Querier& q) override;
  util::Error DoCreateTable(const driver::FieldTable& t, void* zero) override;
  CursorPtr DoCursor(const driver::FieldTable& t, const driver::Querier& q) override;
  util::Error DoDelete(const driver::FieldTable& t, const driver::Querier& q) override;
  util::Error DoDeleteAll(const driver::FieldTable& t) override;
  util::Error DoDropTables(const std::vector<const driver::FieldTable*>& tables) override;
  util::Error DoFind(const driver::FieldTable& t, driver::RecordSink out, const driver::Querier& q) override;
  util::Error DoFindOne(const driver::FieldTable& t, void* rec, const driver::Querier& q) override;
  util::Error DoGet(const driver::FieldTable& t, void* rec) override;
  util::Error DoRaw(std::string_view sql, const std::vector<driver::Value>& args,
                    const driver::RowSink& sink) override;
  util::Error DoSave(const driver::FieldTable& t, void* rec) override;
  util::Error DoUpdates(const driver::FieldTable& t, const driver::Querier& q,
                        const std::map<std::string, driver::Value>& values) override;

 private:
  template <class F>
  util::Error WithConn(F&& f);
  util::Error Write(const driver::FieldTable& t, driver::RecordList recs, int batch_size, bool upsert,
                    const std::vector<std::string>& omit);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<TxState> tx_;  // set for the driver of a transaction
  std::mutex own_lock_;          // a transaction driver's own lock (for savepoints)
};

}  // namespace omnel::ormdriver
