/*
 * Tests how requests, responses and records travel as JSON and as generated protobuf messages. It
 * covers JSON key order and nulls, omitted wire fields, timestamps split into seconds and nanos,
 * flags that keep presence, and identifier lists. It also covers Struct encoding of query
 * documents, document type names, packing records into Any for change events, and the settings
 * oneof. Wire and FromWire turn a plain struct into serialized bytes, and back through the message
 * built from its field table.
 */
#include <gtest/gtest.h>

#include <climits>

#include "proto/api.pb.h"
#include "schema/api/messages.h"
#include "schema/library/library.h"
#include "schema/protostruct/protostruct.h"
#include "schema/settings/settings.h"

namespace omnel {
namespace {

using apiv1::ObjectId;
using objectid::ObjectIdValue;

// Shows <invalid> when the JSON cannot be dumped, so a comparison fails with a visible marker.
std::string Dump(const Json& j) { return util::DumpJson(j).value_or("<invalid>"); }

// A 12-byte identifier that is zero except for its last byte, so Id(1) prints as 23 zeros followed
// by 1.
ObjectId Id(uint8_t last) {
  ObjectIdValue v{};
  v[11] = last;
  return ObjectId(v);
}

TEST(JournalledRequests, JsonForms) {
  apiv1::MergeRequest merge;
  merge.from = Id(1);
  // An unset optional identifier is written as null, not left out.
  EXPECT_EQ(Dump(convert::ToJson(merge)), R"({"from":"000000000000000000000001","to":null})");
  apiv1::MergeRequest mergeBack;
  mergeBack.to = Id(9);
  // to was preset, and the null in the document clears it. FromJson returns an error that is false
  // on success.
  ASSERT_FALSE(convert::FromJson(mergeBack, convert::ToJson(merge)));
  EXPECT_EQ(mergeBack.from, Id(1));
  EXPECT_FALSE(mergeBack.to.has_value());

  apiv1::MoveAlbumsRequest moveAlbums;
  moveAlbums.albumsIds = {Id(1), Id(2)};
  moveAlbums.dstArtist.emplace();
  moveAlbums.dstArtist->name = "A";
  moveAlbums.dstArtist->artworkHash = "h";
  const Json ma = convert::ToJson(moveAlbums);
  EXPECT_EQ(Dump(ma["albumsIds"]), R"(["000000000000000000000001","000000000000000000000002"])");
  // The nested artist's link is computed from its hash and the current server address.
  EXPECT_EQ(ma["dstArtist"]["artworkUrl"], apiv1::ArtworkServerUrl + "/get/h");
  // albumsIds is the first key in the dumped text.
  EXPECT_EQ(Dump(ma).find(R"({"albumsIds":)"), 0u);

  apiv1::MoveTracksRequest moveTracks;
  // An empty list is written as [] and an absent record as null.
  EXPECT_EQ(Dump(convert::ToJson(moveTracks)), R"({"tracksIds":[],"dstAlbum":null})");

  apiv1::ByIdsRequest ids;
  EXPECT_EQ(Dump(convert::ToJson(ids)), R"({"ids":[]})");
  // null, an empty list and a missing key all read back as an empty list.
  for (const char* doc : {R"({"ids":null})", R"({"ids":[]})", R"({})"}) {
    apiv1::ByIdsRequest back;
    ASSERT_FALSE(convert::FromJson(back, Json::parse(doc))) << doc;
    EXPECT_TRUE(back.ids.empty()) << doc;
  }

  apiv1::PlaylistItemsCreateReqRes create;
  create.playlist.emplace();
  create.playlist->name = "P";
  create.items.resize(2);
  create.items[1].name = "second";
  const Json cj = convert::ToJson(create);
  // Keys come out in table order, so playlist is first.
  EXPECT_EQ(cj.begin().key(), "playlist");
  EXPECT_EQ(cj["playlist"]["name"], "P");
  ASSERT_EQ(cj["items"].size(), 2u);
  EXPECT_EQ(cj["items"][1]["name"], "second");
  // An item's unset playlistId is written as null.
  EXPECT_TRUE(cj["items"][0]["playlistId"].is_null());
  apiv1::PlaylistItemsCreateReqRes createBack;
  ASSERT_FALSE(convert::FromJson(createBack, Json::parse(Dump(cj))));
  // Dumping, parsing and dumping again gives identical text.
  EXPECT_EQ(Dump(convert::ToJson(createBack)), Dump(cj));
}

// Plain structs round trip through the generated messages' wire bytes.
template <class T>
std::string Wire(const T& rec) {
  // On failure this reports the error and returns an empty string.
  auto msg = apiv1::ToApiMessage(rec);
  EXPECT_TRUE(msg.ok()) << msg.error().Text();
  return msg.ok() ? (*msg)->SerializeAsString() : "";
}

template <class T>
T FromWire(const std::string& wire) {
  // Parses into a fresh message built from T's table, then copies it into a default T. A failure
  // at any step is reported, but a T is still returned.
  auto msg = apiv1::NewMessageFor(T::Fields());
  EXPECT_TRUE(msg.ok());
  EXPECT_TRUE((*msg)->ParseFromString(wire));
  T out;
  EXPECT_FALSE(schema::FromMessage(**msg, out));
  return out;
}

TEST(Messages, UpdatesRequestAndResponse) {
  // All-zero counts produce no bytes, and empty bytes read back as zeros.
  EXPECT_EQ(Wire(apiv1::UpdatesResponse{}), "");
  const auto zeros = FromWire<apiv1::UpdatesResponse>("");
  EXPECT_EQ(zeros.artists + zeros.albums + zeros.tracks + zeros.playlists + zeros.playlistsItems, 0u);

  EXPECT_EQ(Wire(apiv1::UpdatesRequest{}), "");  // never synchronised: nothing set

  apiv1::UpdatesRequest req;
  // Worked split: 1'700'000'123'456 becomes 1'700'000'123 seconds and 456'000'000 nanos, and 999
  // becomes 0 seconds and 999'000'000 nanos.
  req.tracks = 1'700'000'123'456ull;
  req.playlistsItems = 999;
  api::v1::UpdatesRequest pb;
  ASSERT_FALSE(schema::ToMessage(req, pb));
  // An unset optional timestamp writes no submessage at all.
  EXPECT_FALSE(pb.has_artists());
  EXPECT_EQ(pb.tracks().seconds(), 1'700'000'123);
  EXPECT_EQ(pb.tracks().nanos(), 456'000'000);
  EXPECT_EQ(pb.playlistsitems().seconds(), 0);
  EXPECT_EQ(pb.playlistsitems().nanos(), 999'000'000);
  const auto back = FromWire<apiv1::UpdatesRequest>(pb.SerializeAsString());
  EXPECT_FALSE(back.artists.has_value());
  // Reading back from seconds and nanos restores the exact original values.
  EXPECT_EQ(back.tracks, req.tracks);
  EXPECT_EQ(back.playlistsItems, req.playlistsItems);

  apiv1::UpdatesResponse res;
  res.playlistsItems = 7;
  api::v1::UpdatesResponse pbr;
  ASSERT_FALSE(schema::ToMessage(res, pbr));
  // Response counts stay plain integers, not timestamps.
  EXPECT_EQ(pbr.playlistsitems(), 7u);
}

TEST(Messages, FindRequestSendsOnlyQueries) {
  apiv1::FindRequest req;
  req.where = Json{{"lastModified", {{"$gt", 1'700'000'000'000}}}};
  req.order = Json{{"lastModified", 1}};
  api::v1::FindRequest pb;
  ASSERT_FALSE(schema::ToMessage(req, pb));
  api::v1::FindRequest whereOnly;
  *whereOnly.mutable_where() = pb.where();
  *whereOnly.mutable_order() = pb.order();
  // A message holding only copies of where and order serializes identically, so no other field was
  // set.
  EXPECT_EQ(pb.SerializeAsString(), whereOnly.SerializeAsString());
  // Struct numbers are doubles, so the integer bound reads as 1.7e12.
  EXPECT_EQ(pb.where().fields().at("lastModified").struct_value().fields().at("$gt").number_value(), 1.7e12);
  const auto back = FromWire<apiv1::FindRequest>(pb.SerializeAsString());
  // Read back into JSON, the whole number prints with no fraction.
  EXPECT_EQ(Dump(back.where), R"({"lastModified":{"$gt":1700000000000}})");
  EXPECT_EQ(Dump(back.order), R"({"lastModified":1})");
}

TEST(Messages, FlagPresenceSurvivesTheWire) {
  apiv1::Track presentFalse;
  presentFalse.isDeleted = cbool::ConvertibleBoolean(false);
  const std::string wire = Wire(presentFalse);
  // A present false flag is still written as a submessage, so its presence reaches the reader.
  EXPECT_FALSE(wire.empty());  // an embedded empty message
  const auto back = FromWire<apiv1::Track>(wire);
  ASSERT_TRUE(back.isDeleted.has_value());
  EXPECT_FALSE(back.isDeleted->GetV());
  // An unset flag writes nothing and reads back absent.
  EXPECT_FALSE(FromWire<apiv1::Track>(Wire(apiv1::Track{})).isDeleted.has_value());

  apiv1::Album withArtist;
  withArtist.artist.emplace();
  withArtist.artist->albumsCount = 2;
  // A nested optional record and its count survive the wire.
  const auto album = FromWire<apiv1::Album>(Wire(withArtist));
  ASSERT_TRUE(album.artist.has_value());
  EXPECT_EQ(album.artist->albumsCount, 2u);
}

TEST(Messages, ListsOfIdentifiersAndRecords) {
  apiv1::MoveTracksRequest move;
  move.tracksIds = {Id(3), Id(4)};
  move.dstAlbum.emplace();
  move.dstAlbum->id = Id(5);
  api::v1::MoveTracksRequest pb;
  ASSERT_FALSE(schema::ToMessage(move, pb));
  ASSERT_EQ(pb.tracksids_size(), 2);
  // Each identifier is sent as its 12 raw bytes, so Id(4) becomes eleven zero bytes followed by
  // 0x04.
  EXPECT_EQ(pb.tracksids(1).id(), std::string(11, '\0') + "\x04");
  const auto back = FromWire<apiv1::MoveTracksRequest>(pb.SerializeAsString());
  EXPECT_EQ(back.tracksIds, move.tracksIds);
  EXPECT_EQ(back.dstAlbum->id, Id(5));

  apiv1::TracksCreateReqRes create;
  create.items.resize(3);
  create.items[2].localId = Id(7).Hex();
  // Default items survive too, so the list keeps its length of three.
  const auto created = FromWire<apiv1::TracksCreateReqRes>(Wire(create));
  ASSERT_EQ(created.items.size(), 3u);
  EXPECT_EQ(created.items[2].localId, Id(7).Hex());
}

TEST(ProtoStruct, EncodeToStruct) {
  using protostruct::Document;
  {
    // An empty document encodes to an empty Struct.
    auto s = protostruct::EncodeToStruct({});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->fields_size(), 0);
  }
  {
    auto s = protostruct::EncodeToStruct({{"isDeleted", false}});
    ASSERT_TRUE(s.ok());
    // false stays a bool kind and is not dropped.
    ASSERT_EQ(s->fields().at("isDeleted").kind_case(), google::protobuf::Value::kBoolValue);
    EXPECT_FALSE(s->fields().at("isDeleted").bool_value());
  }
  {
    const int64_t t = 1'700'000'000'123;
    // Signed integers become doubles. 2^53+1 has no exact double, so it reads back as
    // 9007199254740992. The float 0.5 is exact, and nullptr becomes the null kind.
    auto s = protostruct::EncodeToStruct({{"lastModified", Document{{"$gt", t}}}, {"n", 1}, {"none", nullptr},
                                          {"big", int64_t{(1LL << 53) + 1}}, {"f", 0.5f}, {"s", "x"}});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->fields().at("lastModified").struct_value().fields().at("$gt").number_value(), static_cast<double>(t));
    EXPECT_EQ(s->fields().at("n").number_value(), 1.0);
    EXPECT_EQ(s->fields().at("none").kind_case(), google::protobuf::Value::kNullValue);
    EXPECT_EQ(s->fields().at("big").number_value(), 9007199254740992.0);
    EXPECT_EQ(s->fields().at("f").number_value(), 0.5);
    EXPECT_EQ(s->fields().at("s").string_value(), "x");
  }
  // A list, an unsigned 64-bit value, and an unsigned 32-bit value inside a nested document are
  // each rejected with the same message.
  const Document bad[] = {
      {{"list", std::vector<protostruct::Value>{1}}},
      {{"u", uint64_t{1}}},
      {{"deep", Document{{"u32", 1u}}}},
  };
  for (const auto& doc : bad) {
    auto s = protostruct::EncodeToStruct(doc);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), "protostruct: unknown kind");
  }
}

TEST(DocumentTypes, NamesAndRecords) {
  using libraryv1::DocumentType;
  EXPECT_EQ(libraryv1::ToString(DocumentType::PlaylistItem), "playlistItem");
  EXPECT_EQ(libraryv1::ToString(DocumentType::Unknown), "unknown");
  // Values outside the named set print as their number, negatives included.
  EXPECT_EQ(libraryv1::ToString(static_cast<DocumentType>(7)), "7");
  EXPECT_EQ(libraryv1::ToString(static_cast<DocumentType>(-1)), "-1");
  EXPECT_EQ(libraryv1::MessageName(DocumentType::Album), "api.v1.Album");
  // Unknown has no message name.
  EXPECT_EQ(libraryv1::MessageName(DocumentType::Unknown), "");
  EXPECT_EQ(libraryv1::TypeOf(apiv1::Playlist{}), DocumentType::Playlist);
  // The generated enum name agrees with ToString.
  EXPECT_EQ(library::v1::DocumentType_Name(library::v1::playlistItem), "playlistItem");
}

TEST(ChangeEvents, FullDocuments) {
  using libraryv1::DocumentType;
  apiv1::Artist artist;
  artist.SetNewID();
  artist.name = "N";
  google::protobuf::Any any;
  ASSERT_FALSE(libraryv1::PackFullDocument(artist, any));
  // Packing sets the type URL with the standard prefix before the message name.
  EXPECT_EQ(any.type_url(), "type.googleapis.com/api.v1.Artist");

  struct Case {
    std::string url;
    DocumentType type;
    bool ok;
  };
  // Only the text after the last slash counts, and it must equal the message name for the
  // requested type exactly. Unknown has no message, so it never unpacks.
  const Case cases[] = {
      {"type.googleapis.com/api.v1.Artist", DocumentType::Artist, true},
      {"api.v1.Artist", DocumentType::Artist, true},
      {"x/y/api.v1.Artist", DocumentType::Artist, true},
      {"api.v1.Album", DocumentType::Artist, false},
      {"xapi.v1.Artist", DocumentType::Artist, false},
      {"api.v1.Artist", DocumentType::Album, false},
      {"api.v1.Artist", DocumentType::Unknown, false},
  };
  for (const auto& c : cases) {
    google::protobuf::Any doc = any;
    doc.set_type_url(c.url);
    auto item = libraryv1::UnpackFullDocument(c.type, &doc);
    EXPECT_EQ(item.ok(), c.ok) << c.url;
    if (item.ok()) {
      EXPECT_EQ((*item)->ID(), artist.ID());
      EXPECT_EQ(static_cast<apiv1::Artist&>(**item).name, "N");
    }
  }
  // A null Any is rejected, and so are bytes that do not parse as the named message.
  EXPECT_FALSE(libraryv1::UnpackFullDocument(DocumentType::Artist, nullptr).ok());
  google::protobuf::Any garbage;
  garbage.set_type_url("api.v1.Artist");
  garbage.set_value("\xff\xff\xff");
  EXPECT_FALSE(libraryv1::UnpackFullDocument(DocumentType::Artist, &garbage).ok());

  // An event as it arrives on the stream.
  library::v1::ChangeEvent ev;
  ev.set_operationtype("delete");
  ev.set_documenttype(library::v1::artist);
  *ev.mutable_fulldocument() = any;
  library::v1::ChangeEvent got;
  ASSERT_TRUE(got.ParseFromString(ev.SerializeAsString()));
  // A missing full document is passed as nullptr, which unpacking rejects.
  auto item = libraryv1::UnpackFullDocument(static_cast<DocumentType>(got.documenttype()),
                                            got.has_fulldocument() ? &got.fulldocument() : nullptr);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ((*item)->ID(), artist.ID());

  // An empty change request serializes to no bytes.
  EXPECT_EQ(library::v1::ChangeEventRequest{}.SerializeAsString(), "");
}

TEST(SettingsMessages, ValueMembers) {
  settings::v1::SettingsItem none;
  // With nothing set, every getter returns its default.
  EXPECT_EQ(none.value_case(), settings::v1::SettingsItem::VALUE_NOT_SET);
  EXPECT_FALSE(none.boolvalue());
  EXPECT_EQ(none.stringvalue(), "");
  EXPECT_EQ(none.intvalue(), 0);

  settings::v1::SettingsItem item;
  item.set_stringvalue("s");
  // Setting the int value replaces the string in the oneof, which then reads as empty.
  item.set_intvalue(LLONG_MIN);
  EXPECT_EQ(item.value_case(), settings::v1::SettingsItem::kIntValue);
  EXPECT_EQ(item.stringvalue(), "");
  EXPECT_FALSE(item.boolvalue());
  settings::v1::SettingsItem back;
  ASSERT_TRUE(back.ParseFromString(item.SerializeAsString()));
  EXPECT_EQ(back.intvalue(), LLONG_MIN);
  settings::v1::SettingsItemInt typed;
  typed.set_value(LLONG_MAX);
  settings::v1::SettingsItemInt typedBack;
  ASSERT_TRUE(typedBack.ParseFromString(typed.SerializeAsString()));
  EXPECT_EQ(typedBack.value(), LLONG_MAX);

  // A null list gives an empty view rather than failing.
  EXPECT_EQ(settingsv1::ItemsData(nullptr).size(), 0);
  settings::v1::SettingsList list;
  EXPECT_EQ(settingsv1::ItemsData(&list).size(), 0);
  list.add_items()->set_name("a");
  EXPECT_EQ(settingsv1::ItemsData(&list).Get(0).name(), "a");
  EXPECT_EQ(settings::v1::SettingsItem::descriptor()->file()->package(), "settings.v1");
}

}  // namespace
}  // namespace omnel
