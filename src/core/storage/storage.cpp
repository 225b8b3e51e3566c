/*
 * Implements the two record stores: whole records as JSON files replaced atomically, and
 * MessagePack values in one SQLite table per bucket. GobStorage reads the whole file, treats blank
 * content as end of data, and writes through a temporary file that is synced, renamed over the
 * target and then followed by a sync of its folder. NewBoltDBStorage creates the file with mode
 * 0600, opens it with SQLite, takes an exclusive lock kept until Close and creates the bucket
 * table. Read, Write and Delete then each run one prepared statement under mu_. Missing files map
 * to NotFound, and busy databases map to Unavailable.
 */
#include "core/storage/storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace omnel::storage {

using util::Error;
using util::ErrorKind;

namespace {

// ENOENT becomes NotFound so callers can tell a missing file from other failures; the text reads
// like "open /d/settings: No such file or directory".
Error SysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
}

// A bare file name such as "settings" has an empty parent, so "." is returned and the folder can
// still be opened for its sync.
std::string DirOf(const std::string& path) {
  auto dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? "." : dir.string();
}

// write may accept fewer bytes than asked, so it loops on the remainder; EINTR retries without
// advancing done.
Error WriteAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Appends to out rather than replacing it, and closes the descriptor on every path after a
// successful open.
Error ReadAll(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return SysError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

// Numbers are kept as 64-bit floats, as the page sends them.
Json NumbersAsFloats(const Json& v) {
  // Integers and floats alike become doubles, so 3 is stored as 3.0; arrays and objects are copied
  // and their elements converted recursively.
  if (v.is_number()) return Json(v.get<double>());
  if (v.is_array() || v.is_object()) {
    Json out = v;
    for (auto it = out.begin(); it != out.end(); ++it) *it = NumbersAsFloats(*it);
    return out;
  }
  return v;
}

}  // namespace

// One shared error instance; IsEndOfData compares its kind, not its identity.
Error EndOfData() {
  static const Error e("EOF", ErrorKind::EndOfData);
  return e;
}

// An empty Error (success) is never end of data.
bool IsEndOfData(const Error& e) { return e && e.Kind() == ErrorKind::EndOfData; }

// ----- one record per file ---------------------------------------------------------------------

std::unique_ptr<GobStorage> NewGobStorage(const std::string& path) {
  // The file is created only when stat fails; an existing file is left untouched.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);  // a failure shows at the first read or write
  }
  return std::make_unique<GobStorage>(path);
}

Error GobStorage::ReadValue(const convert::TypeOps& ops, void* target) {
  std::string text;
  OMNEL_TRY(ReadAll(path_, text));
  // A file holding only whitespace, such as the one NewGobStorage creates, reads as end of data
  // and leaves the target unchanged.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return EndOfData();
  auto doc = util::ParseJson(text);
  if (!doc.ok()) return Error::Wrap("could not decode " + path_, doc.error());
  return convert::FromStored(ops, target, *doc);
}

Error GobStorage::WriteValue(const convert::TypeOps& ops, const void* record) {
  // A trailing line feed is added after the encoded record.
  auto text = util::DumpJson(convert::ToStored(ops, record));
  if (!text.ok()) return text.error();
  text->push_back('\n');

  const std::string dir = DirOf(path_);
  // mkostemp rewrites the six X characters in a writable buffer, hence the vector copy; the
  // temporary file sits beside the target so the rename stays within one file system.
  std::string temp = path_ + ".tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return SysError("create temporary file for", path_, errno);
  // temp now names the file actually created, for cleanup and the rename.
  temp.assign(name.data());
  // On failure the temporary file is closed and removed, so the target keeps its old content.
  auto fail = [&](Error e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  if (Error e = WriteAll(fd, *text, temp)) return fail(e);
  // The data must reach the disk before the rename; otherwise a crash could leave an empty file
  // under the target's name.
  if (::fsync(fd) != 0) return fail(SysError("sync", temp, errno));
  // A failed close is handled on its own so the descriptor is not closed twice.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return SysError("close", temp, err);
  }
  if (testing::before_rename) testing::before_rename(temp);
  // rename replaces the target in one step: readers see either the old or the new content.
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return SysError("rename", temp, err);
  }
  // The rename itself is durable only once the folder is synced.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here; this error and the sync error below only mean that
  // the rename may not survive a crash.
  if (dfd < 0) return SysError("open", dir, errno);
  const int rc = ::fsync(dfd);
  // errno is saved before close can change it.
  const int err = errno;
  ::close(dfd);
  if (rc != 0) return SysError("sync", dir, err);
  return {};
}

// ----- keyed values ------------------------------------------------------------------------------

namespace {

// With a handle, the connection's last message is used; otherwise the generic text for the code.
// BUSY and LOCKED become Unavailable.
Error SqlError(sqlite3* db, int rc) {
  return Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
               rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? ErrorKind::Unavailable : ErrorKind::Generic);
}

// The text may hold several statements separated by semicolons. SQLite allocates the message,
// which is released with sqlite3_free; here only SQLITE_BUSY maps to Unavailable.
Error Exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string text = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return Error(text, rc == SQLITE_BUSY ? ErrorKind::Unavailable : ErrorKind::Generic);
}

// Each double quote is doubled, so a bucket named a"b becomes "a""b" and cannot end the identifier
// early.
std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// Runs one statement with the key (and the value) bound; `row` receives the first result row.
Error Run(sqlite3* db, const std::string& sql, std::string_view key, const std::vector<uint8_t>* value,
          std::vector<uint8_t>* row, bool* found) {
  // The key is bound at ?1 and the value at ?2; SQLITE_TRANSIENT makes SQLite copy them. The
  // statement is stepped once, so only the first row is read.
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) return SqlError(db, rc);
  sqlite3_bind_blob(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (value) sqlite3_bind_blob(st, 2, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(st);
  if (rc == SQLITE_ROW && row) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
    row->assign(p, p + sqlite3_column_bytes(st, 0));
    if (found) *found = true;
  }
  // The step's status is turned into an error before finalizing, while the connection's message
  // still describes this step.
  Error e = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? Error{} : SqlError(db, rc);
  sqlite3_finalize(st);
  return e;
}

}  // namespace

util::Result<std::unique_ptr<BoltDBStorage>> NewBoltDBStorage(const std::string& path) {
  std::unique_ptr<BoltDBStorage> s(new BoltDBStorage());
  // The bucket is the file's base name: "/data/db/library" gives "library".
  s->bucket_ = std::filesystem::path(path).filename().string();
  s->quoted_ = QuoteIdent(s->bucket_);
  const std::string context = "could not open app data file " + path;

  // Made here so that it gets mode 0600; SQLite would create it readable by everyone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error::Wrap(context, SysError("open", path, errno));
  ::close(fd);

  // Without SQLITE_OPEN_CREATE the file must already exist, which the open above ensures.
  int rc = sqlite3_open_v2(path.c_str(), &s->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = SqlError(s->db_, rc);
    s->Close();
    return Error::Wrap(context, e);
  }
  // A lock held elsewhere is retried for up to 1000 ms; after that, the exclusive step below fails
  // with Unavailable.
  sqlite3_busy_timeout(s->db_, 1000);
  // The lock taken by the first write transaction is kept until Close: one process at a time.
  if (Error e = Exec(s->db_, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;")) {
    s->Close();
    return Error::Wrap(context, e);
  }
  // The key is the primary key, which lets INSERT OR REPLACE overwrite an existing value.
  if (Error e = Exec(s->db_, "CREATE TABLE IF NOT EXISTS " + s->quoted_ +
                                 " (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID")) {
    s->Close();
    return Error::Wrap("could not create '" + s->bucket_ + "' bucket", e);
  }
  return s;
}

// Close sets db_ to null, so closing again here after an explicit Close does nothing.
BoltDBStorage::~BoltDBStorage() { Close(); }

// The lock is held only for the query; decoding happens after it is released.
Error BoltDBStorage::Read(std::string_view key, Json& target) {
  std::vector<uint8_t> bytes;
  bool found = false;
  {
    std::lock_guard lk(mu_);
    if (!db_) return Error("store is closed");
    OMNEL_TRY(Run(db_, "SELECT value FROM " + quoted_ + " WHERE key = ?1", key, nullptr, &bytes, &found));
  }
  if (!found) return EndOfData();
  try {
    // from_msgpack throws on malformed bytes, which is reported as Invalid.
    target = Json::from_msgpack(bytes);
  } catch (const std::exception& e) {
    return Error(std::string("could not decode value: ") + e.what(), ErrorKind::Invalid);
  }
  return {};
}

Error BoltDBStorage::Write(std::string_view key, const Json& value) {
  std::vector<uint8_t> bytes;
  try {
    // Encoding happens before locking, so the lock covers only the SQL.
    bytes = Json::to_msgpack(NumbersAsFloats(value));
  } catch (const std::exception& e) {
    return Error(std::string("could not encode value: ") + e.what(), ErrorKind::Invalid);
  }
  std::lock_guard lk(mu_);
  if (!db_) return Error("store is closed");
  return Run(db_, "INSERT OR REPLACE INTO " + quoted_ + " (key, value) VALUES (?1, ?2)", key, &bytes, nullptr,
             nullptr);
}

Error BoltDBStorage::Delete(std::string_view key) {
  std::lock_guard lk(mu_);
  if (!db_) return Error("store is closed");
  // Deleting a missing key changes no rows and still steps to DONE, so it succeeds.
  return Run(db_, "DELETE FROM " + quoted_ + " WHERE key = ?1", key, nullptr, nullptr, nullptr);
}

Error BoltDBStorage::Close() {
  std::lock_guard lk(mu_);
  if (!db_) return {};
  // db_ is cleared even when closing fails, so later calls report "store is closed".
  const int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  return rc == SQLITE_OK ? Error{} : Error(sqlite3_errstr(rc));
}

}  // namespace omnel::storage
