/*
 * Tests the API record types end to end. Each filled record must survive the JSON, database-row
 * and protobuf wire forms, each field table must agree with its generated message, and each table
 * must declare the expected columns and indexes. Further tests pin JSON key order and nulls,
 * computed artwork links, and zeroing of non-finite numbers. Others cover identifier, flag,
 * normalization and timestamp helpers, reading a track document into a playlist item, lenient and
 * strict JSON reading, and how absent values map to NULL columns.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "proto/api.pb.h"
#include "schema/api/messages.h"
#include "schema/api/records.h"
#include "schema/fill.h"

namespace omnel::apiv1 {
namespace {

using convert::SqlValue;

// Shows the dump error in angle brackets, so a failed dump reveals its reason in the comparison.
std::string Dump(const Json& j) {
  auto t = util::DumpJson(j);
  return t.ok() ? *t : "<" + t.error().Text() + ">";
}

// One row per record: each form must carry every field it holds.
template <class T>
void RoundTrips() {
  // Adds the record type to every failure raised by this shared template.
  SCOPED_TRACE(std::string(T::Fields().type_name));
  T rec;
  testing::FillRecord(T::Fields(), &rec);
  const Json doc = rec.ToJson();

  // JSON
  T fromJson;
  ASSERT_FALSE(fromJson.FromJson(doc));
  EXPECT_EQ(Dump(fromJson.ToJson()), Dump(doc));

  // Row: stored fields come back, the others stay empty.
  T fromRow;
  for (const auto* f : T::Fields().Columns()) {
    // Each column value is read from the filled record and written into the empty one, one column
    // at a time.
    ASSERT_FALSE(convert::SetColumn(*f, &fromRow, convert::ColumnValue(*f, &rec))) << f->column;
  }
  const Json rowDoc = fromRow.ToJson();
  const Json emptyDoc = T().ToJson();
  for (const auto& f : T::Fields().fields) {
    const std::string key(f.key);
    if (key == "artworkUrl") continue;  // computed from the stored hash
    // Fields without a column must read back as in a default record. Stored fields must match the
    // original.
    EXPECT_EQ(Dump(rowDoc[key]), Dump(f.column.empty() ? emptyDoc[key] : doc[key])) << key;
  }

  // Message, through the wire bytes.
  auto msg = ToApiMessage(rec);
  ASSERT_TRUE(msg.ok()) << msg.error().Text();
  std::string wire;
  ASSERT_TRUE((*msg)->SerializeToString(&wire));
  auto parsed = NewMessageFor(T::Fields());
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE((*parsed)->ParseFromString(wire));
  T fromMsg;
  ASSERT_FALSE(schema::FromMessage(**parsed, fromMsg));
  EXPECT_EQ(Dump(fromMsg.ToJson()), Dump(doc));
}

TEST(Records, RoundTripThroughJsonRowAndMessage) {
  RoundTrips<Artist>();
  RoundTrips<Album>();
  RoundTrips<Track>();
  RoundTrips<Playlist>();
  RoundTrips<PlaylistItem>();
}

// The table and the generated message agree on every field's number and name.
template <class T>
void TableMatchesSchema() {
  const auto& t = T::Fields();
  SCOPED_TRACE(std::string(t.type_name));
  auto msg = NewMessageFor(t);
  ASSERT_TRUE(msg.ok());
  const auto* d = (*msg)->GetDescriptor();
  // Equal counts plus a name check for every table number mean the table and the message have the
  // same fields.
  ASSERT_EQ(static_cast<size_t>(d->field_count()), t.fields.size());
  for (const auto& f : t.fields) {
    const auto* fd = d->FindFieldByNumber(f.number);
    ASSERT_NE(fd, nullptr) << f.key;
    EXPECT_EQ(fd->name(), f.key);
  }
}

TEST(Records, TablesMatchTheSchema) {
  TableMatchesSchema<Artist>();
  TableMatchesSchema<Album>();
  TableMatchesSchema<Track>();
  TableMatchesSchema<Playlist>();
  TableMatchesSchema<PlaylistItem>();
  TableMatchesSchema<FindRequest>();
  TableMatchesSchema<ArtistFindResponse>();
  TableMatchesSchema<PlaylistItemFindResponse>();
  TableMatchesSchema<TrackUpdateRequest>();
  TableMatchesSchema<PlaylistItemUpdateRequest>();
  TableMatchesSchema<ByIdRequest>();
  TableMatchesSchema<ByIdsRequest>();
  TableMatchesSchema<DeleteResponse>();
  TableMatchesSchema<TracksCreateReqRes>();
  TableMatchesSchema<PlaylistItemsCreateReqRes>();
  TableMatchesSchema<MergeRequest>();
  TableMatchesSchema<MoveAlbumsRequest>();
  TableMatchesSchema<MoveTracksRequest>();
  TableMatchesSchema<UpdatesRequest>();
  TableMatchesSchema<UpdatesResponse>();
  TableMatchesSchema<Watchfolder>();
}

TEST(Records, ColumnsAndIndexes) {
  struct Case {
    const convert::FieldTable& table;
    const char* name;
    std::vector<std::string> indexed;
  };
  // The expected lists are sorted, because the collected names are sorted before comparing.
  const Case cases[] = {
      {Artist::Fields(), "artists", {"dateAdded", "isDeleted", "lastModified", "normalizedName"}},
      {Album::Fields(), "albums", {"artistId", "format", "isDeleted", "lastModified", "normalizedName"}},
      {Track::Fields(), "tracks", {"albumId", "dateAdded", "isDeleted", "lastModified", "normalizedName"}},
      {Playlist::Fields(), "playlists", {"dateAdded", "isDeleted", "lastModified", "normalizedName"}},
      {PlaylistItem::Fields(), "playlist_items",
       {"dateAdded", "isDeleted", "lastModified", "normalizedName", "playlistId"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table.table, c.name);
    ASSERT_NE(c.table.PrimaryKey(), nullptr);
    EXPECT_EQ(c.table.PrimaryKey()->column, "id");
    std::vector<std::string> indexed;
    for (const auto* f : c.table.Columns()) {
      // Every stored field uses its key as its column name.
      EXPECT_EQ(f->column, f->key);
      if (f->Has(convert::kIndexed)) indexed.emplace_back(f->column);
    }
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(indexed, c.indexed) << c.name;
    // userId, artworkUrl and artist are never columns in any of these tables.
    for (const char* none : {"userId", "artworkUrl", "artist"}) EXPECT_EQ(c.table.ByColumn(none), nullptr);
  }
}

TEST(Records, ArtistJsonKeysInOrderWithNulls) {
  Artist a;
  a.name = "Ann";
  // Keys follow table order, and the unset optional id, isDeleted and userId print as null.
  EXPECT_EQ(Dump(a.ToJson()),
            R"({"dateAdded":0,"id":null,"isDeleted":null,"lastModified":0,"name":"Ann","normalizedName":"",)"
            R"("userId":null,"albumsCount":0,"artworkHash":"","artworkUrl":""})");
  // Restore makes the flag present and false.
  a.Restore();
  EXPECT_EQ(a.ToJson()["isDeleted"], false);
}

TEST(Records, ArtworkUrlIsComputedOnOutputOnly) {
  Album al;
  al.artworkHash = "abc";
  const Json doc = al.ToJson();
  // The link is built from ArtworkServerUrl and the hash at write time.
  EXPECT_EQ(doc["artworkUrl"], ArtworkServerUrl + "/get/abc");
  EXPECT_EQ(al.artworkUrl, "");  // writing never changes the record

  // Without a hash the record's own value is written.
  Playlist p;
  p.artworkUrl = "https://elsewhere/x";
  EXPECT_EQ(p.ToJson()["artworkUrl"], "https://elsewhere/x");

  // The nested artist's address is computed by the artist's rule.
  Artist ar;
  ar.artworkHash = "h1";
  al.artist = ar;
  EXPECT_EQ(al.ToJson()["artist"]["artworkUrl"], ArtworkServerUrl + "/get/h1");

  PlaylistItem it;
  it.artworkHash = "h2";
  EXPECT_EQ(it.ToJson()["artworkUrl"], ArtworkServerUrl + "/get/h2");
  // Tracks carry neither artwork key.
  Track t;
  const Json td = t.ToJson();
  EXPECT_FALSE(td.contains("artworkUrl"));
  EXPECT_FALSE(td.contains("artworkHash"));
}

TEST(Records, NonFiniteNumbersAreWrittenAndStoredAsZero) {
  Track t;
  // NaN and infinity become 0 in JSON, in the column value and in the message.
  t.duration = std::nan("");
  t.startPosition = INFINITY;
  const Json doc = t.ToJson();
  EXPECT_EQ(Dump(doc["duration"]), "0");
  EXPECT_EQ(Dump(doc["startPosition"]), "0");
  EXPECT_EQ(convert::ColumnValue(*Track::Fields().ByColumn("duration"), &t), SqlValue(0.0));
  api::v1::Track msg;
  ASSERT_FALSE(schema::ToMessage(t, msg));
  EXPECT_EQ(msg.duration(), 0.0);
}

TEST(Records, ItemOperations) {
  Track t;
  EXPECT_EQ(t.ID(), ObjectIdValue{});
  // Five bytes are padded with zeros to 12, and 13 bytes are cut to the first 12.
  t.id = ObjectId(std::vector<uint8_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(objectid::Hex(t.ID()), "010203040500000000000000");
  t.id = ObjectId(std::vector<uint8_t>(13, 0xee));
  EXPECT_EQ(objectid::Hex(t.ID()), std::string(24, 'e'));

  // Even an all-zero value makes the id present, with 12 bytes.
  t.SetID(ObjectIdValue{});
  ASSERT_TRUE(t.id.has_value());
  EXPECT_EQ(t.id->GetId().size(), 12u);
  t.UnsetID();
  EXPECT_FALSE(t.id.has_value());
  // SetNewID stores and returns the same value, which is not all zero.
  const auto v = t.SetNewID();
  EXPECT_EQ(t.ID(), v);
  EXPECT_FALSE(objectid::IsZero(v));
  t.SetUserID(v);
  EXPECT_EQ(objectid::OID(t.userId), v);

  t.Delete();
  EXPECT_TRUE(t.isDeleted && t.isDeleted->GetV());
  t.Restore();
  EXPECT_TRUE(t.isDeleted && !t.isDeleted->GetV());

  // Normalize trims the spaces, lowercases and drops the accent, so "  Élan " becomes elan.
  t.name = "  Élan ";
  t.Normalize();
  EXPECT_EQ(t.normalizedName, "elan");

  // The first Touch sets dateAdded and lastModified to the same time. A later Touch keeps an
  // existing dateAdded and moves only lastModified.
  t.Touch();
  EXPECT_NE(t.dateAdded, 0u);
  EXPECT_EQ(t.dateAdded, t.lastModified);
  const uint64_t added = t.dateAdded;
  t.dateAdded = added - 5000;
  t.Touch();
  EXPECT_EQ(t.dateAdded, added - 5000);
  EXPECT_GE(t.lastModified, added);

  // Through the interface, any kind.
  PlaylistItem it;
  // The same helpers work through the LibraryItem interface, which also exposes the item's table.
  LibraryItem& item = it;
  item.SetNewID();
  EXPECT_EQ(item.ID(), objectid::OID(it.id));
  EXPECT_EQ(item.Table().type_name, "PlaylistItem");
}

TEST(Records, TrackDocumentIntoPlaylistItem) {
  Track t;
  testing::FillRecord(Track::Fields(), &t);
  PlaylistItem it;
  it.orderNum = 3;
  it.itemUrl = "u";
  it.relatedTrackId = "r";
  it.artworkHash = "h";
  // Keys shared with the track are copied. Keys missing from a track document, such as the artwork
  // and order keys, leave the item's values unchanged.
  ASSERT_FALSE(it.FromJson(t.ToJson()));
  EXPECT_EQ(it.id, t.id);
  EXPECT_EQ(it.name, t.name);
  EXPECT_EQ(it.partial, t.partial);
  EXPECT_EQ(it.fileItemSize, t.fileItemSize);
  EXPECT_EQ(it.duration, t.duration);
  EXPECT_EQ(it.orderNum, 3u);
  EXPECT_EQ(it.itemUrl, "u");
  EXPECT_EQ(it.relatedTrackId, "r");
  EXPECT_EQ(it.artworkHash, "h");
  EXPECT_EQ(it.artworkUrl, "");
  EXPECT_FALSE(it.playlistId.has_value());
}

TEST(Records, ReadingJson) {
  Album a;
  a.name = "kept";
  a.id = ObjectId::New();
  a.isDeleted = ConvertibleBoolean(true);
  // null keeps the non-optional name but clears the optional id, 1 is read as true, and unknown
  // keys are ignored.
  ASSERT_FALSE(a.FromJson(Json::parse(R"({"name":null,"id":null,"isDeleted":1,"unknownKey":5,"tracksCount":4})")));
  EXPECT_EQ(a.name, "kept");
  EXPECT_FALSE(a.id.has_value());
  EXPECT_TRUE(a.isDeleted->GetV());
  EXPECT_EQ(a.tracksCount, 4u);
  // A text count, a negative count for an unsigned field, a non-boolean flag string and a short
  // hex id each return an error.
  EXPECT_TRUE(a.FromJson(Json::parse(R"({"tracksCount":"x"})")));
  EXPECT_TRUE(a.FromJson(Json::parse(R"({"tracksCount":-1})")));
  EXPECT_TRUE(a.FromJson(Json::parse(R"({"isDeleted":"yes"})")));
  EXPECT_TRUE(a.FromJson(Json::parse(R"({"id":"abc"})")));
}

TEST(Records, RowReadBackLeavesUnstoredFieldsEmpty) {
  Album a;
  testing::FillRecord(Album::Fields(), &a);
  Album back;
  // Copies every column value of the filled album into an empty one.
  for (const auto* f : Album::Fields().Columns()) ASSERT_FALSE(convert::SetColumn(*f, &back, convert::ColumnValue(*f, &a)));
  EXPECT_EQ(back.artworkUrl, "");
  EXPECT_FALSE(back.userId.has_value());
  EXPECT_FALSE(back.artist.has_value());
  EXPECT_EQ(back.id, a.id);
  // Absent flags and identifiers are NULL columns and read back absent.
  Album none;
  // An absent flag is a NULL column value, and setting NULL makes it absent again.
  EXPECT_EQ(convert::ColumnValue(*Album::Fields().ByColumn("isDeleted"), &none), SqlValue{});
  back.isDeleted = ConvertibleBoolean(true);
  ASSERT_FALSE(convert::SetColumn(*Album::Fields().ByColumn("isDeleted"), &back, SqlValue{}));
  EXPECT_FALSE(back.isDeleted.has_value());
  // The id column holds the identifier's hex text.
  EXPECT_EQ(convert::ColumnValue(*Album::Fields().ByColumn("id"), &a), SqlValue(a.id->Hex()));
}

}  // namespace
}  // namespace omnel::apiv1
