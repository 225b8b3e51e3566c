/*
 * Defines the field tables of the API request and reply structs declared in messages.h, and maps a
 * table to a new empty api.v1 message by its type name. Each Fields() builds its table once, as a
 * function-local static that C++ initialises thread-safely on first call, and returns a reference
 * that stays valid for the rest of the program. Each entry ties a member to its capitalised name,
 * its lower-camel key and a number unique within its table.
 */
#include "schema/api/messages.h"


namespace omnel::apiv1 {

using convert::Field;
using convert::FieldTable;

const FieldTable& FindRequest::Fields() {
  // Entries are numbered 1 to 4 in member order. The first string is the type name that
  // NewMessageFor turns into "api.v1.FindRequest".
  static const FieldTable t{"FindRequest",
                            "",
                            {
                                Field<&FindRequest::where>("Where", "where", {}, 0, 1),
                                Field<&FindRequest::skip>("Skip", "skip", {}, 0, 2),
                                Field<&FindRequest::limit>("Limit", "limit", {}, 0, 3),
                                Field<&FindRequest::order>("Order", "order", {}, 0, 4),
                            }};
  return t;
}

const FieldTable& ByIdRequest::Fields() {
  // This table has a single field, and the id is carried as text.
  static const FieldTable t{"ByIdRequest", "", {Field<&ByIdRequest::id>("Id", "id", {}, 0, 1)}};
  return t;
}

const FieldTable& ByIdsRequest::Fields() {
  static const FieldTable t{"ByIdsRequest", "", {Field<&ByIdsRequest::ids>("Ids", "ids", {}, 0, 1)}};
  return t;
}

const FieldTable& DeleteResponse::Fields() {
  static const FieldTable t{
      "DeleteResponse", "", {Field<&DeleteResponse::deletedFilesIds>("DeletedFilesIds", "deletedFilesIds", {}, 0, 1)}};
  return t;
}

const FieldTable& TracksCreateReqRes::Fields() {
  static const FieldTable t{"TracksCreateReqRes", "", {Field<&TracksCreateReqRes::items>("Items", "items", {}, 0, 1)}};
  return t;
}

const FieldTable& PlaylistItemsCreateReqRes::Fields() {
  using P = PlaylistItemsCreateReqRes;
  // The alias P only shortens the member pointers; the table still bears the full type name.
  static const FieldTable t{"PlaylistItemsCreateReqRes",
                            "",
                            {
                                Field<&P::playlist>("Playlist", "playlist", {}, 0, 1),
                                Field<&P::items>("Items", "items", {}, 0, 2),
                            }};
  return t;
}

const FieldTable& MergeRequest::Fields() {
  // Field numbers 1 and 2 follow the member order of the struct.
  static const FieldTable t{"MergeRequest",
                            "",
                            {
                                Field<&MergeRequest::from>("From", "from", {}, 0, 1),
                                Field<&MergeRequest::to>("To", "to", {}, 0, 2),
                            }};
  return t;
}

const FieldTable& MoveAlbumsRequest::Fields() {
  static const FieldTable t{"MoveAlbumsRequest",
                            "",
                            {
                                Field<&MoveAlbumsRequest::albumsIds>("AlbumsIds", "albumsIds", {}, 0, 1),
                                Field<&MoveAlbumsRequest::dstArtist>("DstArtist", "dstArtist", {}, 0, 2),
                            }};
  return t;
}

const FieldTable& MoveTracksRequest::Fields() {
  static const FieldTable t{"MoveTracksRequest",
                            "",
                            {
                                Field<&MoveTracksRequest::tracksIds>("TracksIds", "tracksIds", {}, 0, 1),
                                Field<&MoveTracksRequest::dstAlbum>("DstAlbum", "dstAlbum", {}, 0, 2),
                            }};
  return t;
}

const FieldTable& UpdatesRequest::Fields() {
  using U = UpdatesRequest;
  // Each kind's optional timestamp gets its own number, 1 to 5, in the same kind order as
  // UpdatesResponse.
  static const FieldTable t{"UpdatesRequest",
                            "",
                            {
                                Field<&U::artists>("Artists", "artists", {}, 0, 1),
                                Field<&U::albums>("Albums", "albums", {}, 0, 2),
                                Field<&U::tracks>("Tracks", "tracks", {}, 0, 3),
                                Field<&U::playlists>("Playlists", "playlists", {}, 0, 4),
                                Field<&U::playlistsItems>("PlaylistsItems", "playlistsItems", {}, 0, 5),
                            }};
  return t;
}

const FieldTable& UpdatesResponse::Fields() {
  using U = UpdatesResponse;
  // Numbers here run 2 to 6 for the same five kinds that UpdatesRequest numbers 1 to 5, so entries
  // copied between the two tables would need renumbering.
  static const FieldTable t{"UpdatesResponse",
                            "",
                            {
                                Field<&U::artists>("Artists", "artists", {}, 0, 2),
                                Field<&U::albums>("Albums", "albums", {}, 0, 3),
                                Field<&U::tracks>("Tracks", "tracks", {}, 0, 4),
                                Field<&U::playlists>("Playlists", "playlists", {}, 0, 5),
                                Field<&U::playlistsItems>("PlaylistsItems", "playlistsItems", {}, 0, 6),
                            }};
  return t;
}

const FieldTable& Watchfolder::Fields() {
  using W = Watchfolder;
  // Six entries are numbered 1 to 6 in member order, mixing optional identifiers, text and a
  // 32-bit number.
  static const FieldTable t{"Watchfolder",
                            "",
                            {
                                Field<&W::id>("Id", "id", {}, 0, 1),
                                Field<&W::path>("Path", "path", {}, 0, 2),
                                Field<&W::bookmark>("Bookmark", "bookmark", {}, 0, 3),
                                Field<&W::deviceId>("DeviceId", "deviceId", {}, 0, 4),
                                Field<&W::remoteId>("RemoteId", "remoteId", {}, 0, 5),
                                Field<&W::userId>("UserId", "userId", {}, 0, 6),
                            }};
  return t;
}

util::Result<std::unique_ptr<schema::ProtoMessage>> NewMessageFor(const convert::FieldTable& table) {
  // Linking this file pulls the generated api.v1 schema into the pool.
  (void)pb::Empty::descriptor();
  // The table's type name picks the message: ByIdRequest's table yields "api.v1.ByIdRequest", and
  // the FindResponseOf and UpdateRequestOf tables take their names from the names constants.
  // Whatever schema::NewMessage returns is passed on unchanged.
  return schema::NewMessage("api.v1." + std::string(table.type_name));
}

}  // namespace omnel::apiv1
