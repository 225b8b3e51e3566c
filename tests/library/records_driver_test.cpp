// The driver over the library's own records: identifiers and booleans as value types.
#include <gtest/gtest.h>

#include "library/driver/ormdriver/ormdriver.h"
#include "schema/api/records.h"
#include "test_records.h"

namespace omnel::ormdriver {
namespace {

using apiv1::Album;
using apiv1::Artist;
using apiv1::Playlist;
using apiv1::PlaylistItem;
using apiv1::Track;
using cbool::ConvertibleBoolean;
using convert::SqlValue;
using driver::FieldOp;
using driver::Q;
using objectid::ObjectId;
using testrec::TempDir;
using util::Error;

// Same setup as the other fixture, but over the library's own record types, including playlists
// and their items.
class RecordsDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = Open(dir_.File("library"));
    ASSERT_FALSE(db_->CreateTable<Artist>());
    ASSERT_FALSE(db_->CreateTable<Album>());
    ASSERT_FALSE(db_->CreateTable<Track>());
    ASSERT_FALSE(db_->CreateTable<Playlist>());
    ASSERT_FALSE(db_->CreateTable<PlaylistItem>());
  }
  void TearDown() override { db_->Close(); }

  // name -> (declared type, not null, default, primary key) of a table's columns.
  std::map<std::string, std::vector<SqlValue>> Columns(const std::string& table) {
    std::vector<std::vector<SqlValue>> rows;
    const Error err = db_->Raw("SELECT name, lower(type), \"notnull\", dflt_value, pk FROM pragma_table_info(?)", &rows, {table});
    EXPECT_FALSE(err) << err.Text();
    std::map<std::string, std::vector<SqlValue>> out;
    for (auto& r : rows) out[std::get<std::string>(r[0])] = {r[1], r[2], r[3], r[4]};
    return out;
  }

  TempDir dir_;
  std::shared_ptr<Driver> db_;
};

// Short builders for expected text and integer values in column rows.
SqlValue T(const char* s) { return std::string(s); }
SqlValue I(int64_t i) { return i; }

TEST_F(RecordsDriver, TablesCarryTheRecordsColumns) {
  const auto artists = Columns("artists");
  // The key column is text with no default, and its pk flag is 1.
  EXPECT_EQ(artists.at("id"), (std::vector<SqlValue>{T("text"), I(0), SqlValue(), I(1)}));
  // Flags and identifiers are stored in their own form also when absent: never NULL.
  EXPECT_EQ(artists.at("isDeleted"), (std::vector<SqlValue>{T("integer"), I(1), T("0"), I(0)}));
  // Identifiers are text, NOT NULL, with an empty-text default.
  EXPECT_EQ(Columns("albums").at("artistId"), (std::vector<SqlValue>{T("text"), I(1), T("''"), I(0)}));
  EXPECT_EQ(artists.at("albumsCount"), (std::vector<SqlValue>{T("integer"), I(1), T("0"), I(0)}));
  EXPECT_EQ(artists.at("name"), (std::vector<SqlValue>{T("text"), I(1), T("''"), I(0)}));
  // No column named userId or artworkUrl is created for artists.
  EXPECT_EQ(artists.count("userId"), 0u);
  EXPECT_EQ(artists.count("artworkUrl"), 0u);
  EXPECT_EQ(Columns("tracks").at("albumId")[0], T("text"));
  EXPECT_EQ(Columns("tracks").at("duration")[0], T("real"));
  EXPECT_EQ(Columns("playlist_items").at("playlistId")[0], T("text"));

  std::vector<std::string> indexes;
  ASSERT_FALSE(db_->Raw("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'artists' AND name LIKE "
                        "'idx%' ORDER BY name",
                        &indexes));
  // Exactly these four idx indexes exist on artists.
  EXPECT_EQ(indexes, (std::vector<std::string>{"idx_artists_dateAdded", "idx_artists_isDeleted",
                                               "idx_artists_lastModified", "idx_artists_normalizedName"}));
}

TEST_F(RecordsDriver, IdentifiersAndBooleansRoundTripAndFilter) {
  Track t;
  t.SetNewID();
  t.albumId = ObjectId::New();
  t.name = "One";
  t.isDeleted = ConvertibleBoolean(false);
  t.isCompilation = ConvertibleBoolean(true);
  t.localId = "true";
  ASSERT_FALSE(db_->Create(&t));
  Track other;
  other.SetNewID();
  other.albumId = ObjectId();  // an identifier of no bytes is stored as empty text
  other.isDeleted = ConvertibleBoolean(true);
  ASSERT_FALSE(db_->Create(&other));

  Track got;
  got.id = t.id;
  ASSERT_FALSE(db_->Get(&got));
  EXPECT_EQ(objectid::Hex(got.albumId), objectid::Hex(t.albumId));
  ASSERT_TRUE(got.isCompilation.has_value());
  // A stored true converts back to the integer 1.
  EXPECT_EQ(got.isCompilation->ToSqlValue(), I(1));
  EXPECT_EQ(got.partial, ConvertibleBoolean(false));  // written absent: stored as false

  std::vector<Track> found;
  ASSERT_FALSE(db_->Find(&found, Q().AppendWhere({"albumId", FieldOp::Equal, *t.albumId})));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(objectid::Hex(found[0].id), objectid::Hex(t.id));
  // The empty identifier finds only other, whose albumId was stored as empty text.
  ASSERT_FALSE(db_->Find(&found, Q().AppendWhere({"albumId", FieldOp::Equal, ObjectId()})));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(objectid::Hex(found[0].id), objectid::Hex(other.id));
  // Only t has isDeleted false, since other's is true.
  auto live = db_->Count<Track>(Q().AppendWhere({"isDeleted", FieldOp::Equal, false}));
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(*live, 1);
  auto by_ids = db_->Count<Track>(
      Q().AppendWhere({"id", FieldOp::In, std::vector<ObjectId>{*t.id, *other.id, ObjectId::New()}}));
  ASSERT_TRUE(by_ids.ok());
  EXPECT_EQ(*by_ids, 2);
}

TEST_F(RecordsDriver, NullIdentifiersAndBooleansReadAsAbsent) {
  // A table written by an older version, whose columns may hold NULL.
  ASSERT_FALSE(db_->DropTables<Track>());
  ASSERT_FALSE(db_->Raw("CREATE TABLE tracks (id text PRIMARY KEY, albumId text, isDeleted integer, "
                        "isCompilation integer, partial integer)",
                        nullptr));
  ASSERT_FALSE(db_->CreateTable<Track>());
  // This insert comes after the migration, so its explicit NULLs skip the column defaults.
  ASSERT_FALSE(db_->Raw("INSERT INTO tracks (id, albumId, isDeleted, isCompilation, partial) "
                        "VALUES ('00000000000000000000000a', NULL, NULL, NULL, NULL)",
                        nullptr));
  std::vector<Track> rows;
  ASSERT_FALSE(db_->Find(&rows));
  ASSERT_EQ(rows.size(), 1u);
  // The hex text key reads back as an identifier with the same hex form.
  EXPECT_EQ(objectid::Hex(rows[0].id), "00000000000000000000000a");
  EXPECT_EQ(rows[0].albumId, std::nullopt);
  EXPECT_EQ(rows[0].isDeleted, std::nullopt);
  EXPECT_EQ(rows[0].isCompilation, std::nullopt);
}

// A record made here without a flag (a new playlist) or received without one must still be seen
// by the lists, which filter on "isDeleted = 0" or "isDeleted != 1".
TEST_F(RecordsDriver, RecordsWrittenWithoutFlagsOrIdentifiersAreLive) {
  Playlist made;
  made.SetNewID();
  made.name = "new";
  // made leaves isDeleted unset and is written with Create. The two received playlists go through
  // BatchUpsert and the album through Save, so three write paths are covered.
  ASSERT_FALSE(db_->Create(&made));
  std::vector<Playlist> received(2);
  for (auto& p : received) p.SetNewID();
  ASSERT_FALSE(db_->BatchUpsert(&received, 500));
  Album album;
  album.SetNewID();
  ASSERT_FALSE(db_->Save(&album));

  for (const auto& [op, value] : {std::pair{FieldOp::Equal, false}, std::pair{FieldOp::NotEqual, true}}) {
    auto live = db_->Count<Playlist>(Q().AppendWhere({"isDeleted", op, value}));
    ASSERT_TRUE(live.ok()) << live.error().Text();
    // All three playlists count as live under both "= false" and "!= true".
    EXPECT_EQ(*live, 3);
    auto albums = db_->Count<Album>(Q().AppendWhere({"isDeleted", op, value}));
    ASSERT_TRUE(albums.ok()) << albums.error().Text();
    EXPECT_EQ(*albums, 1);
  }
  // A missing identifier or flag in a query binds the same forms.
  EXPECT_EQ(driver::Value(std::optional<ObjectId>()).Scalar(), T(""));
  EXPECT_EQ(driver::Value(std::optional<ConvertibleBoolean>()).Scalar(), I(0));
  // album.artistId was never set. The query binds empty text, which matches the '' stored for it.
  auto no_artist = db_->Count<Album>(Q().AppendWhere({"artistId", FieldOp::Equal, album.artistId}));
  ASSERT_TRUE(no_artist.ok());
  EXPECT_EQ(*no_artist, 1);

  // Rows that predate a flag column read false once it is added.
  ASSERT_FALSE(db_->DropTables<Artist>());
  ASSERT_FALSE(db_->Raw("CREATE TABLE artists (id text PRIMARY KEY, name text)", nullptr));
  ASSERT_FALSE(db_->Raw("INSERT INTO artists (id, name) VALUES ('00000000000000000000000b', 'Old')", nullptr));
  // The migration adds isDeleted with default 0, so the old row counts as live.
  ASSERT_FALSE(db_->CreateTable<Artist>());
  auto old = db_->Count<Artist>(Q().AppendWhere({"isDeleted", FieldOp::Equal, false}));
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(*old, 1);
}

TEST_F(RecordsDriver, BatchUpsertKeepsTheDownloadedMark) {
  std::vector<PlaylistItem> items(3);
  for (auto& it : items) {
    it.SetNewID();
    it.playlistId = ObjectId::New();
    it.isDeleted = ConvertibleBoolean(false);
  }
  items[1].localId = "true";
  ASSERT_FALSE(db_->BatchCreate(&items, 500));
  for (auto& it : items) {
    it.localId = "";
    it.name = "from the cloud";
  }
  // localId is omitted, so item 1 keeps its "true" while name takes the new value.
  ASSERT_FALSE(db_->BatchUpsert(&items, 500, {"localId"}));
  PlaylistItem got;
  got.id = items[1].id;
  ASSERT_FALSE(db_->Get(&got));
  EXPECT_EQ(got.localId, "true");
  EXPECT_EQ(got.name, "from the cloud");
}

}  // namespace
}  // namespace omnel::ormdriver
