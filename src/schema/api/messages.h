#pragma once
// Requests and replies of the cloud API service as plain structs, each with one field table named
// as its message ("api.v1." + table name). The journalled requests (merge, moves, deletion of
// several items, batch creation of playlist items) travel as the JSON of these tables.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/convert/fields.h"
#include "schema/api/records.h"
#include "proto/api.pb.h"
#include "schema/message.h"

namespace omnel::apiv1 {

// Generated messages of package api.v1.
namespace pb = ::api::v1;

struct FindRequest {
  Json where;  // a JSON object sent as google.protobuf.Struct; null: not sent
  uint32_t skip = 0;
  uint32_t limit = 0;  // 0: every matching record
  Json order;

  static const convert::FieldTable& Fields();
};

template <class Item, const char* Name>
struct FindResponseOf {
  std::vector<Item> items;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{Name, "", {convert::Field<&FindResponseOf::items>("Items", "items", {}, 0, 1)}};
    return t;
  }
};

template <class Item, const char* Name>
struct UpdateRequestOf {
  std::string id;  // hex identifier of the record
  std::optional<Item> data;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{Name,
                                       "",
                                       {convert::Field<&UpdateRequestOf::id>("Id", "id", {}, 0, 1),
                                        convert::Field<&UpdateRequestOf::data>("Data", "data", {}, 0, 2)}};
    return t;
  }
};

namespace names {
inline constexpr char kArtistFindResponse[] = "ArtistFindResponse";
inline constexpr char kAlbumFindResponse[] = "AlbumFindResponse";
inline constexpr char kTrackFindResponse[] = "TrackFindResponse";
inline constexpr char kPlaylistFindResponse[] = "PlaylistFindResponse";
inline constexpr char kPlaylistItemFindResponse[] = "PlaylistItemFindResponse";
inline constexpr char kArtistUpdateRequest[] = "ArtistUpdateRequest";
inline constexpr char kAlbumUpdateRequest[] = "AlbumUpdateRequest";
inline constexpr char kTrackUpdateRequest[] = "TrackUpdateRequest";
inline constexpr char kPlaylistUpdateRequest[] = "PlaylistUpdateRequest";
inline constexpr char kPlaylistItemUpdateRequest[] = "PlaylistItemUpdateRequest";
}  // namespace names

using ArtistFindResponse = FindResponseOf<Artist, names::kArtistFindResponse>;
using AlbumFindResponse = FindResponseOf<Album, names::kAlbumFindResponse>;
using TrackFindResponse = FindResponseOf<Track, names::kTrackFindResponse>;
using PlaylistFindResponse = FindResponseOf<Playlist, names::kPlaylistFindResponse>;
using PlaylistItemFindResponse = FindResponseOf<PlaylistItem, names::kPlaylistItemFindResponse>;

using ArtistUpdateRequest = UpdateRequestOf<Artist, names::kArtistUpdateRequest>;
using AlbumUpdateRequest = UpdateRequestOf<Album, names::kAlbumUpdateRequest>;
using TrackUpdateRequest = UpdateRequestOf<Track, names::kTrackUpdateRequest>;
using PlaylistUpdateRequest = UpdateRequestOf<Playlist, names::kPlaylistUpdateRequest>;
using PlaylistItemUpdateRequest = UpdateRequestOf<PlaylistItem, names::kPlaylistItemUpdateRequest>;

struct ByIdRequest {
  std::string id;
  static const convert::FieldTable& Fields();
};

struct ByIdsRequest {
  std::vector<std::string> ids;
  static const convert::FieldTable& Fields();
};

struct DeleteResponse {
  std::vector<std::string> deletedFilesIds;
  static const convert::FieldTable& Fields();
};

struct TracksCreateReqRes {
  std::vector<Track> items;
  static const convert::FieldTable& Fields();
};

struct PlaylistItemsCreateReqRes {
  std::optional<Playlist> playlist;
  std::vector<PlaylistItem> items;
  static const convert::FieldTable& Fields();
};

struct MergeRequest {
  std::optional<ObjectId> from;  // merged away
  std::optional<ObjectId> to;    // remains
  static const convert::FieldTable& Fields();
};

struct MoveAlbumsRequest {
  std::vector<ObjectId> albumsIds;
  std::optional<Artist> dstArtist;
  static const convert::FieldTable& Fields();
};

struct MoveTracksRequest {
  std::vector<ObjectId> tracksIds;
  std::optional<Album> dstAlbum;
  static const convert::FieldTable& Fields();
};

// Per kind, the newest lastModified held (Unix milliseconds, sent as a Timestamp); absent for a
// kind never synchronised.
struct UpdatesRequest {
  std::optional<uint64_t> artists;
  std::optional<uint64_t> albums;
  std::optional<uint64_t> tracks;
  std::optional<uint64_t> playlists;
  std::optional<uint64_t> playlistsItems;
  static const convert::FieldTable& Fields();
};

struct UpdatesResponse {
  uint32_t artists = 0;
  uint32_t albums = 0;
  uint32_t tracks = 0;
  uint32_t playlists = 0;
  uint32_t playlistsItems = 0;
  static const convert::FieldTable& Fields();
};

// A watched folder as the cloud keeps it; no call of this program carries one.
struct Watchfolder {
  std::optional<ObjectId> id;
  std::string path;
  std::string bookmark;
  uint32_t deviceId = 0;
  std::string remoteId;
  std::optional<ObjectId> userId;
  static const convert::FieldTable& Fields();
};

// A new empty api.v1 message named as the table ("api.v1.<type name>").
util::Result<std::unique_ptr<schema::ProtoMessage>> NewMessageFor(const convert::FieldTable& table);

// The message form of a plain record or request, and back.
template <convert::Record T>
util::Result<std::unique_ptr<schema::ProtoMessage>> ToApiMessage(const T& rec) {
  auto msg = NewMessageFor(T::Fields());
  if (!msg.ok()) return msg.error();
  OMNEL_TRY(schema::ToMessage(rec, **msg));
  return std::move(msg).value();
}

}  // namespace omnel::apiv1
