#include "library/driver/ormdriver/ormdriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "test_records.h"

namespace omnel::ormdriver {
namespace {

using convert::SqlValue;
using driver::FieldOp;
using driver::Group;
using driver::Q;
using driver::Query;
using driver::WhereItemOp;
using testrec::Album;
using testrec::Artist;
using testrec::QueueRow;
using testrec::TempDir;
using testrec::Track;
using util::Error;

// Short alias so that where items read as {"field", Eq, value}.
constexpr auto Eq = FieldOp::Equal;

// The id is "tr" plus 100000+i, so i=1 gives "tr100001" and i=2 gives "tr100002". Ids stay six
// digits for any i below 900000, so they sort in the same order as i. Later tests compare against
// these literal ids. trackNumber is i and normalizedName is "track i".
Track MakeTrack(int i, std::string album = "al0") {
  Track t;
  t.id = "tr" + std::to_string(100000 + i);
  t.albumId = std::move(album);
  t.name = "Track " + std::to_string(i);
  t.normalizedName = "track " + std::to_string(i);
  t.isDeleted = false;
  t.trackNumber = static_cast<uint32_t>(i);
  t.dateAdded = 1000 + i;
  return t;
}

// Each test gets its own TempDir and driver, so no rows or tables carry over between tests.
class OrmDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = Open(dir_.File("library"));
    ASSERT_FALSE(db_->CreateTable<Artist>());
    ASSERT_FALSE(db_->CreateTable<Album>());
    ASSERT_FALSE(db_->CreateTable<Track>());
    ASSERT_FALSE(db_->CreateTable<QueueRow>());
  }
  void TearDown() override { db_->Close(); }

  // On failure it records a non-fatal test failure and returns -1, so the caller's comparison also
  // fails instead of reading a missing value.
  int64_t Count(const Query& q = Q()) {
    auto n = db_->Count<Track>(q);
    EXPECT_TRUE(n.ok()) << n.error().Text();
    return n.value_or(-1);
  }
  // Returns the ids in the order Find yields them, so tests that set AppendOrder can compare whole
  // sequences.
  std::vector<std::string> Ids(const Query& q) {
    std::vector<Track> out;
    const Error err = db_->Find(&out, q);
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> ids;
    for (const auto& t : out) ids.push_back(t.id);
    return ids;
  }

  TempDir dir_;
  std::shared_ptr<Driver> db_;
};

TEST_F(OrmDriver, WritesAndReadsRecordsByTheirColumns) {
  Track t = MakeTrack(1);
  t.startPosition = 12.5;
  // localId is a text column, so "true" is stored and read back as that string.
  t.localId = "true";
  ASSERT_FALSE(db_->Create(&t));

  Track got;
  got.id = t.id;
  ASSERT_FALSE(db_->Get(&got));
  EXPECT_EQ(got.albumId, t.albumId);
  EXPECT_EQ(got.name, t.name);
  // A present false survives the round trip as false and does not come back as absent.
  EXPECT_EQ(got.isDeleted, std::optional<bool>(false));
  EXPECT_EQ(got.startPosition, 12.5);
  EXPECT_EQ(got.localId, "true");
  EXPECT_EQ(got.trackNumber, 1u);

  Track missing;
  missing.id = "nope";
  // Both a lookup by key and a query with no match give the driver's not-found error.
  EXPECT_TRUE(db_->IsNotFoundErr(db_->Get(&missing)));
  EXPECT_TRUE(db_->IsNotFoundErr(db_->FindOne(&missing, Q().AppendWhere({"name", Eq, "nope"}))));
  // Find with no match is not an error, unlike FindOne. It also empties a vector that already held
  // a row.
  std::vector<Track> none{MakeTrack(9)};
  EXPECT_FALSE(db_->Find(&none, Q().AppendWhere({"name", Eq, "nope"})));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(Count(Q().AppendWhere({"name", Eq, "nope"})), 0);
  // A second insert of the same key fails with the database's error.
  EXPECT_TRUE(db_->Create(&t));
}

TEST_F(OrmDriver, MigrationAddsMissingColumnsWithDefaultsAndIndexes) {
  ASSERT_FALSE(db_->DropTables<Track>());
  // The hand-made table lacks most of the record's columns and has one, extra, that the record
  // does not know.
  ASSERT_FALSE(db_->Raw("CREATE TABLE tracks (id text PRIMARY KEY, name text, extra text)", nullptr));
  ASSERT_FALSE(db_->Raw("INSERT INTO tracks (id, name, extra) VALUES ('old', 'Old', 'kept')", nullptr));
  // CreateTable on an existing table adds the missing columns in place, keeping the row already
  // stored.
  ASSERT_FALSE(db_->CreateTable<Track>());
  ASSERT_FALSE(db_->CreateTable<Track>());  // a second migration changes nothing

  Track old;
  old.id = "old";
  ASSERT_FALSE(db_->Get(&old));
  EXPECT_EQ(old.name, "Old");
  // The old row takes the added columns' defaults: "" and 0 for plain fields, and absent for
  // optional ones, whose columns allow NULL.
  EXPECT_EQ(old.localId, "");
  EXPECT_EQ(old.discNumber, 0u);
  EXPECT_EQ(old.isDeleted, std::nullopt);
  EXPECT_EQ(old.albumId, std::nullopt);

  std::vector<std::vector<SqlValue>> cols;
  ASSERT_FALSE(db_->Raw("SELECT name, \"notnull\", dflt_value FROM pragma_table_info('tracks') ORDER BY cid", &cols));
  std::map<std::string, std::pair<int64_t, SqlValue>> info;
  for (const auto& c : cols) info[std::get<std::string>(c[0])] = {std::get<int64_t>(c[1]), c[2]};
  EXPECT_EQ(info.count("extra"), 1u);  // nothing is removed
  // dflt_value holds the default's SQL text, so the empty-string default reads as the two
  // characters ''.
  EXPECT_EQ(info["discNumber"], std::make_pair(int64_t{1}, SqlValue(std::string("0"))));
  EXPECT_EQ(info["localId"], std::make_pair(int64_t{1}, SqlValue(std::string("''"))));
  EXPECT_EQ(info["isDeleted"].first, 0);  // absent is NULL

  std::vector<std::string> indexes;
  ASSERT_FALSE(db_->Raw("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND name LIKE 'idx%' ORDER BY name",
                        &indexes, {"tracks"}));
  // Exactly these three idx indexes are expected on tracks, listed by name.
  EXPECT_EQ(indexes, (std::vector<std::string>{"idx_tracks_albumId", "idx_tracks_isDeleted", "idx_tracks_normalizedName"}));
}

TEST_F(OrmDriver, NullInIdentifierOrBooleanColumnsReadsAsAbsent) {
  ASSERT_FALSE(db_->DropTables<Track>());
  // A table written by an older version: plain columns without NOT NULL.
  ASSERT_FALSE(db_->Raw("CREATE TABLE tracks (id text PRIMARY KEY, albumId text, isDeleted integer, localId text, "
                        "discNumber integer)",
                        nullptr));
  // Only the id is given, so every other column of this row is NULL.
  ASSERT_FALSE(db_->Raw("INSERT INTO tracks (id) VALUES ('n')", nullptr));
  ASSERT_FALSE(db_->CreateTable<Track>());
  std::vector<Track> rows;
  ASSERT_FALSE(db_->Find(&rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].albumId, std::nullopt);
  EXPECT_EQ(rows[0].isDeleted, std::nullopt);
  // Non-optional fields read NULL as their empty value: "" for text and 0 for numbers.
  EXPECT_EQ(rows[0].localId, "");
  EXPECT_EQ(rows[0].discNumber, 0u);
  // An absent value is written back as NULL and found by "IS NULL".
  Track absent = MakeTrack(2);
  absent.albumId.reset();
  absent.isDeleted.reset();
  ASSERT_FALSE(db_->Create(&absent));
  int64_t nulls = 0;
  ASSERT_FALSE(db_->Raw("SELECT count(*) FROM tracks WHERE isDeleted IS NULL AND albumId IS NULL", &nulls));
  // The count is 2 because the old row 'n' also has NULL in both columns.
  EXPECT_EQ(nulls, 2);
}

TEST_F(OrmDriver, UpsertsLeaveOmittedColumnsAsStored) {
  Track t = MakeTrack(1);
  t.localId = "true";
  ASSERT_FALSE(db_->Create(&t));

  Track changed = MakeTrack(1);
  changed.name = "Renamed";
  changed.localId = "";
  // The key already exists, so name is overwritten while localId, listed as omitted, keeps its
  // stored "true".
  ASSERT_FALSE(db_->Upsert(&changed, {"localId"}));
  Track fresh = MakeTrack(2);
  fresh.localId = "true";
  // This key is new, so the row is inserted. The omitted column is not written even on insert.
  ASSERT_FALSE(db_->Upsert(&fresh, {"localId"}));

  Track got;
  got.id = t.id;
  ASSERT_FALSE(db_->Get(&got));
  EXPECT_EQ(got.name, "Renamed");
  EXPECT_EQ(got.localId, "true");
  got.id = fresh.id;
  ASSERT_FALSE(db_->Get(&got));
  EXPECT_EQ(got.localId, "");  // a new row gets the column's default

  // Without omitted columns every column but the key is overwritten.
  ASSERT_FALSE(db_->Upsert(&changed));
  got.id = t.id;
  ASSERT_FALSE(db_->Get(&got));
  EXPECT_EQ(got.localId, "");

  // Naming an omitted column that the table lacks makes the upsert fail.
  EXPECT_TRUE(db_->Upsert(&changed, {"nope"}));
}

TEST_F(OrmDriver, BatchUpsertWritesEveryBatch) {
  std::vector<Track> first;
  for (int i = 0; i < 700; ++i) first.push_back(MakeTrack(i));
  first[3].localId = "true";
  // 700 rows in batches of 250 means three statements of 250, 250 and 200 rows.
  ASSERT_FALSE(db_->BatchCreate(&first, 250));
  EXPECT_EQ(Count(), 700);

  std::vector<Track> again;
  for (int i = 0; i < 1201; ++i) {
    again.push_back(MakeTrack(i));
    again.back().name = "v2";
  }
  again.push_back(MakeTrack(5));  // the same key twice in one batch: the later row wins
  again.back().name = "v3";
  // 1202 rows in batches of 500 means 500, 500 and 202 rows. Key tr100005 appears twice, first as
  // "v2" and last as "v3".
  ASSERT_FALSE(db_->BatchUpsert(&again, 500, {"localId"}));
  EXPECT_EQ(Count(), 1201);
  // 1201 distinct keys, all "v2" except tr100005, which ends as "v3".
  EXPECT_EQ(Count(Q().AppendWhere({"name", Eq, "v2"})), 1200);
  Track t3;
  t3.id = first[3].id;
  ASSERT_FALSE(db_->Get(&t3));
  // localId was omitted from the batch upsert, so the value written by BatchCreate stays.
  EXPECT_EQ(t3.localId, "true");
  Track t5;
  t5.id = first[5].id;
  ASSERT_FALSE(db_->Get(&t5));
  EXPECT_EQ(t5.name, "v3");

  std::vector<Track> empty;
  // An empty batch writes nothing and is not an error.
  EXPECT_FALSE(db_->BatchUpsert(&empty, 500));
}

TEST_F(OrmDriver, DatabaseAssignsIntegerKeysAndSaveWritesByKey) {
  QueueRow a;
  a.filePath = "/a";
  ASSERT_FALSE(db_->Create(&a));
  // The key assigned by the database is written back into the record.
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(a.timestamp, 1700000000000);  // filled by the record before the insert

  std::vector<QueueRow> more(3);
  for (size_t i = 0; i < more.size(); ++i) more[i].filePath = "/m" + std::to_string(i);
  // Three rows in batches of 2 and 1. Each row gets its own assigned key, 2 through 4, in order.
  ASSERT_FALSE(db_->BatchCreate(&more, 2));
  EXPECT_EQ(more[0].id, 2);
  EXPECT_EQ(more[2].id, 4);

  QueueRow b;
  b.filePath = "/b";
  // The first Save has no key, so it inserts and gets id 5. The second Save finds the key set and
  // rewrites that row.
  ASSERT_FALSE(db_->Save(&b));  // no key yet: inserted
  EXPECT_EQ(b.id, 5);
  b.status = 2;
  b.error = "failed";
  ASSERT_FALSE(db_->Save(&b));
  QueueRow got;
  got.id = 5;
  ASSERT_FALSE(db_->Get(&got));
  EXPECT_EQ(got.filePath, "/b");
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.error, "failed");
  auto n = db_->Count<QueueRow>();
  ASSERT_TRUE(n.ok());
  // Five rows in total show that the second Save did not insert a sixth.
  EXPECT_EQ(*n, 5);
}

TEST_F(OrmDriver, DeleteAndUpdatesNeedAWhereItem) {
  std::vector<Track> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(MakeTrack(i));
  ASSERT_FALSE(db_->BatchCreate(&rows, 10));

  // A query with no where item, or one whose field name is empty, is refused rather than touching
  // every row. The unchanged count confirms this.
  EXPECT_TRUE(db_->Delete<Track>(Q()));
  EXPECT_TRUE(db_->Delete<Track>(Q().AppendWhere({"", Eq, 1})));
  EXPECT_TRUE(db_->Updates<Track>(Q(), {{"name", "x"}}));
  EXPECT_EQ(Count(), 5);

  // trackNumber >= 3 matches tracks 3 and 4, hence the counts of 2 below.
  ASSERT_FALSE(db_->Updates<Track>(Q().AppendWhere({"trackNumber", FieldOp::GreaterOrEqual, 3}),
                                   {{"isDeleted", true}, {"localId", "true"}}));
  EXPECT_EQ(Count(Q().AppendWhere({"isDeleted", Eq, true})), 2);
  EXPECT_EQ(Count(Q().AppendWhere({"localId", Eq, "true"})), 2);
  // A field name that is not a column is refused.
  EXPECT_TRUE(db_->Updates<Track>(Q().AppendWhere({"id", Eq, "x"}), {{"name; DROP TABLE tracks", "x"}}));

  ASSERT_FALSE(db_->Delete<Track>(Q().AppendWhere({"isDeleted", Eq, true})));
  EXPECT_EQ(Count(), 3);
  // DeleteAll is the call that clears a table without a where item.
  ASSERT_FALSE(db_->DeleteAll<Track>());
  EXPECT_EQ(Count(), 0);
}

TEST_F(OrmDriver, InListsOfAnyLengthAndEmptyListsMatchNothing) {
  std::vector<Track> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(MakeTrack(i));
  ASSERT_FALSE(db_->BatchCreate(&rows, 100));
  std::vector<std::string> ids;
  // 3000 ids, of which only the first 40 exist in the table.
  for (int i = 0; i < 3000; ++i) ids.push_back("tr" + std::to_string(100000 + i));

  const std::vector<std::pair<const char*, std::pair<Query, int64_t>>> cases = {
      {"IN empty", {Q().AppendWhere({"id", FieldOp::In, std::vector<std::string>{}}), 0}},
      {"NOT IN empty", {Q().AppendWhere({"id", FieldOp::NotIn, std::vector<std::string>{}}), 0}},
      {"IN 3000 ids", {Q().AppendWhere({"id", FieldOp::In, ids}), 40}},
      {"IN 9 ids (padded)", {Q().AppendWhere({"id", FieldOp::In, std::vector<std::string>(ids.begin(), ids.begin() + 9)}), 9}},
      {"NOT IN 9 ids (padded)",
       {Q().AppendWhere({"id", FieldOp::NotIn, std::vector<std::string>(ids.begin(), ids.begin() + 9)}), 31}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Count(c.first), c.second);
    // Find must agree with Count for every case.
    EXPECT_EQ(static_cast<int64_t>(Ids(c.first).size()), c.second);
  }
}

TEST_F(OrmDriver, StatementCacheStaysBounded) {
  std::vector<Track> rows{MakeTrack(1)};
  ASSERT_FALSE(db_->BatchCreate(&rows, 1));
  for (int n = 0; n < 1500; ++n) {
    // Each pass uses a list of a new length, all holding the same id, so a single row matches
    // unless the list is empty.
    std::vector<std::string> ids(static_cast<size_t>(n), "tr100001");
    ASSERT_EQ(Count(Q().AppendWhere({"id", FieldOp::In, ids})), n == 0 ? 0 : 1);
  }
  for (int n = 0; n < 300; ++n) {
    int64_t v = 0;
    ASSERT_FALSE(db_->Raw("SELECT " + std::to_string(n), &v));  // a new text each time
    ASSERT_EQ(v, n);
  }
  // After many statements of different shapes, the number of prepared statements held stays within
  // the cap.
  EXPECT_LE(db_->CachedStatements(), kStatementCacheCap);
  // The shapes of the IN lists above are few enough to stay cached together.
  for (size_t n : {1u, 5u, 100u, 1000u}) {
    EXPECT_EQ(Count(Q().AppendWhere({"id", FieldOp::In, std::vector<std::string>(n, "tr100001")})), 1);
  }
}

TEST_F(OrmDriver, LikeMatchesTheUsersPercentAndUnderscoreLiterally) {
  const char* names[] = {"100% pure", "1000 pure", "a_c", "abc", "beat it", "beat the bit"};
  std::vector<Track> rows;
  for (int i = 0; i < 6; ++i) {
    rows.push_back(MakeTrack(i));
    rows.back().normalizedName = names[i];
  }
  ASSERT_FALSE(db_->BatchCreate(&rows, 10));
  auto like = [&](const char* f) {
    std::vector<Track> out;
    EXPECT_FALSE(db_->Find(&out, Q().AppendWhere({"normalizedName", FieldOp::Like, f}).AppendOrder("normalizedName")));
    std::vector<std::string> n;
    for (const auto& t : out) n.push_back(t.normalizedName);
    return n;
  };
  // % in the user's text is literal: "1000 pure" does not match "100%".
  EXPECT_EQ(like("100%"), std::vector<std::string>{"100% pure"});
  // _ is literal too, so "abc" does not match "a_c".
  EXPECT_EQ(like("a_c"), std::vector<std::string>{"a_c"});
  // "beat the bit" also matches although it lacks the phrase "beat it". It holds "beat" and then
  // "it" inside "bit", so the text is not matched as one substring.
  EXPECT_EQ(like("beat it"), (std::vector<std::string>{"beat it", "beat the bit"}));
  // An empty pattern matches all six rows.
  EXPECT_EQ(like("").size(), 6u);
}

TEST_F(OrmDriver, FindOneTakesTheFirstRowInTheQueryOrder) {
  const std::vector<std::tuple<std::string, uint8_t, int64_t>> rows = {
      {"b", 0, 1}, {"", 1, 5}, {"", 0, 9}, {"", 0, 3}, {"a", 0, 2}};
  for (const auto& [err, status, ts] : rows) {
    QueueRow r;
    r.error = err;
    r.status = status;
    r.timestamp = ts;
    ASSERT_FALSE(db_->Create(&r));
  }
  QueueRow first;
  // Ordered by error, then status, then timestamp: rows with empty error come first, status 0
  // before 1, and then timestamp 3 before 9.
  ASSERT_FALSE(db_->FindOne(&first, Q().AppendOrder("error").AppendOrder("status").AppendOrder("timestamp")));
  EXPECT_EQ(first.timestamp, 3);
  // Descending timestamp puts 9 first.
  ASSERT_FALSE(db_->FindOne(&first, Q().AppendOrder("timestamp desc")));
  EXPECT_EQ(first.timestamp, 9);
  QueueRow none;
  EXPECT_TRUE(db_->IsNotFoundErr(db_->FindOne(&none, Q().AppendWhere({"status", Eq, 7}))));
  // A failed statement gives its own error, not the not-found one.
  const Error bad = db_->FindOne(&none, Q().AppendOrder("nope"));
  EXPECT_TRUE(bad);
  EXPECT_FALSE(db_->IsNotFoundErr(bad));
}

TEST_F(OrmDriver, JoinedQueriesFilterAndSortByJoinedColumns) {
  std::vector<Artist> artists(2);
  // The comma operator sets both fields in one statement.
  artists[0].id = "ar0", artists[0].normalizedName = "zeta";
  artists[1].id = "ar1", artists[1].normalizedName = "alpha";
  ASSERT_FALSE(db_->BatchCreate(&artists, 10));
  std::vector<Album> albums(2);
  albums[0].id = "al0", albums[0].artistId = "ar0", albums[0].normalizedName = "first";
  albums[1].id = "al1", albums[1].artistId = "ar1", albums[1].normalizedName = "second";
  ASSERT_FALSE(db_->BatchCreate(&albums, 10));
  // tr100002 points to an album that does not exist, so the left joins give it NULL album and
  // artist columns.
  std::vector<Track> tracks{MakeTrack(0, "al0"), MakeTrack(1, "al1"), MakeTrack(2, "missing")};
  ASSERT_FALSE(db_->BatchCreate(&tracks, 10));

  // base is the shared join and filter, and each query below takes a Copy so that adding select
  // and order does not change base.
  Query base = Q().AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id")
                   .AddJoin("LEFT JOIN artists ON albums.artistId = artists.id")
                   .AppendWhere({"tracks.isDeleted", Eq, false});
  Query sorted = base.Copy().AddSelect("tracks.*").AppendOrder("artists.normalizedName desc");
  // Descending by artist name gives zeta (tr100000) and then alpha (tr100001). tr100002 has a NULL
  // artist name, which SQLite sorts lowest, so it comes last.
  EXPECT_EQ(Ids(sorted), (std::vector<std::string>{"tr100000", "tr100001", "tr100002"}));
  // The grouped ORs are joined to base's isDeleted item. Only artist "alpha" and track name "track
  // 2" match, because album "second" does not contain "alp".
  Query filtered = base.Copy().AddSelect("tracks.*").AppendWhere(
      Group({{"artists.normalizedName", FieldOp::Like, "alp"},
             {"albums.normalizedName", FieldOp::Like, "alp", WhereItemOp::Or},
             {"tracks.normalizedName", FieldOp::Like, "track 2", WhereItemOp::Or}}));
  EXPECT_EQ(Ids(filtered), (std::vector<std::string>{"tr100001", "tr100002"}));
  EXPECT_EQ(Count(filtered), 2);
}

TEST_F(OrmDriver, CursorReadsRowsOneByOne) {
  std::vector<Track> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(MakeTrack(i));
  ASSERT_FALSE(db_->BatchCreate(&rows, 10));
  // Descending trackNumber with limit 3 reads tracks 4, 3 and 2.
  auto cur = db_->Cursor<Track>(Q().AppendOrder("trackNumber desc").SetLimit(3));
  std::vector<uint32_t> seen;
  while (cur->Next()) {
    Track t;
    ASSERT_FALSE(cur->Decode(&t));
    seen.push_back(t.trackNumber);
  }
  EXPECT_FALSE(cur->Err());
  EXPECT_FALSE(cur->Close());
  EXPECT_EQ(seen, (std::vector<uint32_t>{4, 3, 2}));

  // With the albums table gone, the cursor's statement fails. Err is set at once, Next yields
  // nothing and Close still succeeds.
  ASSERT_FALSE(db_->DropTables<Album>());
  auto failed = db_->Cursor<Album>();
  EXPECT_TRUE(failed->Err());
  EXPECT_FALSE(failed->Next());
  EXPECT_FALSE(failed->Close());
  // An order text with a statement separator is refused before any row is read.
  auto refused = db_->Cursor<Track>(Q().AppendOrder("1; x"));
  EXPECT_TRUE(refused->Err());
  EXPECT_FALSE(refused->Next());
}

TEST_F(OrmDriver, RawReadsRecordsScalarsAndRows) {
  std::vector<Track> rows{MakeTrack(0, "alA"), MakeTrack(1, "alB"), MakeTrack(2, "alA")};
  ASSERT_FALSE(db_->BatchCreate(&rows, 10));
  std::vector<std::string> albums;
  // One ? bound to a vector stands for the whole list of ids.
  ASSERT_FALSE(db_->Raw("SELECT DISTINCT albumId FROM tracks WHERE id IN (?) ORDER BY albumId", &albums,
                        {std::vector<std::string>{"tr100000", "tr100001", "tr100002"}}));
  EXPECT_EQ(albums, (std::vector<std::string>{"alA", "alB"}));
  std::vector<Track> got;
  ASSERT_FALSE(db_->Raw("SELECT * FROM tracks WHERE albumId = ? ORDER BY id", &got, {"alA"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].id, "tr100002");
  Track one;
  // Reading into one record takes the first row only, and only the selected columns are filled.
  ASSERT_FALSE(db_->Raw("SELECT id, name FROM tracks ORDER BY id DESC", &one));
  EXPECT_EQ(one.id, "tr100002");
  int64_t n = 0;
  ASSERT_FALSE(db_->Raw("SELECT count(*) FROM tracks WHERE albumId = ?", &n, {"alB"}));
  EXPECT_EQ(n, 1);
  std::vector<std::optional<std::string>> maybe;
  // Optional strings keep SQL NULL as absent instead of empty text.
  ASSERT_FALSE(db_->Raw("SELECT NULL UNION ALL SELECT 'x'", &maybe));
  EXPECT_EQ(maybe, (std::vector<std::optional<std::string>>{std::nullopt, "x"}));
  // A statement on an unknown table returns its error.
  EXPECT_TRUE(db_->Raw("SELECT * FROM nowhere", &got));
}

TEST_F(OrmDriver, FailedTransactionLeavesNoChange) {
  const Error boom("boom");
  const Error err = db_->Transaction([&](driver::Driver& tx) -> Error {
    Track t = MakeTrack(1);
    OMNEL_TRY(tx.Create(&t));
    // Inside the transaction its own uncommitted insert is visible.
    EXPECT_EQ(*tx.Count<Track>(), 1);
    return boom;
  });
  EXPECT_TRUE(err.SameAs(boom));  // the function's error, unchanged
  EXPECT_EQ(Count(), 0);

  ASSERT_FALSE(db_->Transaction([&](driver::Driver& tx) -> Error {
    std::vector<Track> rows{MakeTrack(1), MakeTrack(2)};
    // A batch of size 1 inside a transaction writes each row in its own statement within the one
    // transaction.
    return tx.BatchUpsert(&rows, 1);
  }));
  EXPECT_EQ(Count(), 2);
  // A failing statement inside fails the transaction and takes its earlier writes back.
  EXPECT_TRUE(db_->Transaction([&](driver::Driver& tx) -> Error {
    OMNEL_TRY(tx.Updates<Track>(Q().AppendWhere({"id", Eq, "tr100001"}), {{"name", "changed"}}));
    return tx.Raw("INSERT INTO nowhere VALUES (1)", nullptr);
  }));
  // The update before the failing insert was undone with it.
  EXPECT_EQ(Count(Q().AppendWhere({"name", Eq, "changed"})), 0);
}

TEST_F(OrmDriver, TransactionInsideATransaction) {
  // On the transaction's driver: a savepoint, undone alone when its function fails.
  ASSERT_FALSE(db_->Transaction([&](driver::Driver& tx) -> Error {
    Track kept = MakeTrack(1);
    OMNEL_TRY(tx.Create(&kept));
    // The inner call runs as a savepoint. Its failure undoes tr100002 only, while the outer
    // function returns no error and keeps tr100001.
    const Error inner = tx.Transaction([&](driver::Driver& tx2) -> Error {
      Track undone = MakeTrack(2);
      OMNEL_TRY(tx2.Create(&undone));
      return Error("inner");
    });
    EXPECT_EQ(inner.Text(), "inner");
    return Error{};
  }));
  EXPECT_EQ(Ids(Q()), std::vector<std::string>{"tr100001"});
  // On the outer driver it would wait for itself: refused instead.
  Error nested;
  ASSERT_FALSE(db_->Transaction([&](driver::Driver&) -> Error {
    // Calling the outer driver from inside its own transaction returns an error at once.
    nested = db_->Transaction([](driver::Driver&) { return Error{}; });
    return Error{};
  }));
  EXPECT_TRUE(nested);
}

TEST_F(OrmDriver, TransactionsRunOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // Each transaction reads the row count, sleeps, and then writes that count as a path. If two
  // overlapped, both would read the same count and the paths would repeat.
  auto bump = [&] {
    for (int i = 0; i < 5; ++i) {
      const Error err = db_->Transaction([&](driver::Driver& tx) -> Error {
        if (inside.fetch_add(1) != 0) overlapped = true;
        int64_t n = 0;
        OMNEL_TRY(tx.Raw("SELECT count(*) FROM queue_rows", &n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QueueRow r;
        r.filePath = std::to_string(n);
        Error e = tx.Create(&r);
        inside.fetch_sub(1);
        return e;
      });
      ASSERT_FALSE(err) << err.Text();
    }
  };
  std::vector<std::thread> threads;
  // 4 threads of 5 transactions each give the 20 rows checked below.
  for (int i = 0; i < 4; ++i) threads.emplace_back(bump);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  // Each transaction saw the rows of all earlier ones.
  std::vector<std::string> paths;
  ASSERT_FALSE(db_->Raw("SELECT file_path FROM queue_rows ORDER BY id", &paths));
  ASSERT_EQ(paths.size(), 20u);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(paths[i], std::to_string(i));
}

TEST_F(OrmDriver, StatementsOutsideATransactionAreNotPartOfIt) {
  std::atomic<bool> written{false};
  std::thread tx_thread([&] {
    const Error err = db_->Transaction([&](driver::Driver& tx) -> Error {
      Track t = MakeTrack(1);
      OMNEL_TRY(tx.Create(&t));
      written = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return Error("undo");
    });
    EXPECT_EQ(err.Text(), "undo");
  });
  while (!written) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Count(), 0);  // reads go on beside the transaction and do not see its rows
  Track outside = MakeTrack(2);
  EXPECT_FALSE(db_->Create(&outside));  // waits for the transaction, then writes on its own
  tx_thread.join();
  // Only the outside row remains, because the transaction's row was undone.
  EXPECT_EQ(Ids(Q()), std::vector<std::string>{"tr100002"});
}

TEST_F(OrmDriver, BulkWritesGiveThePlannerStatisticsForPagesByIndex) {
  std::vector<Track> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back(MakeTrack(i));
  // 3000 rows written in batches of 500.
  ASSERT_FALSE(db_->BatchUpsert(&rows, 500));
  std::vector<std::vector<SqlValue>> plan;
  ASSERT_FALSE(db_->Raw("EXPLAIN QUERY PLAN SELECT tracks.* FROM tracks WHERE isDeleted = ? ORDER BY normalizedName "
                        "LIMIT 100",
                        &plan, {false}));
  std::string text;
  // The last column of each query-plan row is its detail text.
  for (const auto& row : plan) text += std::get<std::string>(row.back()) + "\n";
  // Walking the order's index reads 100 rows; the isDeleted index would sort all of them.
  EXPECT_NE(text.find("idx_tracks_normalizedName"), std::string::npos) << text;
  // No temporary sort tree means the plan reads rows in index order and stops at the limit.
  EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
}

TEST_F(OrmDriver, ClosedDriverRefusesWork) {
  // After Close, both reads and writes return errors.
  ASSERT_FALSE(db_->Close());
  EXPECT_TRUE(db_->Count<Track>().error());
  Track t = MakeTrack(1);
  EXPECT_TRUE(db_->Create(&t));
}

TEST(OrmDriverOpen, UnusableFileShowsItsErrorAtTheFirstStatement) {
  TempDir dir;
  // The folder does not exist, yet Open returns a driver. The failure shows up as the first
  // statement's error.
  auto db = Open(dir.File("missing-folder/library"));
  const Error err = db->CreateTable<Track>();
  EXPECT_TRUE(err);
}

TEST(OrmDriverOpen, NewWithConfigReturnsTheFirstDriver) {
  TempDir dir;
  // The second call, with another path and config, returns the same driver as the first. The file
  // for the second path is never created.
  auto first = NewWithConfig(dir.File("library"), Config{false, true});
  auto second = NewWithConfig(dir.File("other"), Config{});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_FALSE((*first)->CreateTable<Track>());
  EXPECT_TRUE(std::filesystem::exists(dir.File("library")));
  // The database file is created readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(dir.File("library")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(dir.File("other")));
  (*first)->Close();
}

}  // namespace
}  // namespace omnel::ormdriver
