/*
 * Builds the field tables of the five library records and the cover-address helpers they share.
 * Each Fields() method fills a function-local static FieldTable once, from entries made by Col
 * (database column plus JSON and message forms) or NoCol (no column), and returns the same
 * reference on every call; records reach it through LibraryItemOf::Table(). Artist, Album,
 * Playlist and PlaylistItem also pass WithArtworkUrl as an output hook, so their JSON carries an
 * address derived from artworkHash; Track passes none. The detail functions are the out-of-line
 * bodies that LibraryItemOf::Normalize and Touch call.
 */
#include "schema/api/records.h"

#include "core/util/normalize.h"
#include "schema/ptypes/ptypes.h"

namespace omnel::apiv1 {

using convert::FieldDef;
using convert::FieldTable;
using convert::kFts;
using convert::kIndexed;
using convert::kNone;
using convert::kPrimaryKey;

// Default base for cover addresses; ArtworkUrlFor reads it on every call, so a value set before
// records are written appears in every later address.
std::string ArtworkServerUrl = "https://artwork.zelcloud.net";

// Plain concatenation with no escaping or check of the hash: hash "abc" gives the base followed by
// "/get/abc". An empty hash would still give base + "/get/", which is why WithArtworkUrl tests for
// emptiness first.
std::string ArtworkUrlFor(const std::string& artworkHash) { return ArtworkServerUrl + "/get/" + artworkHash; }

namespace detail {
// Writes into the caller's string, replacing whatever normalizedName held before.
void NormalizeName(const std::string& name, std::string& normalized) { normalized = util::Normalize(name); }
// Cast to the unsigned width used by the records' dateAdded and lastModified.
uint64_t NowMillis() { return static_cast<uint64_t>(helpers::MillisecondsNow()); }
}  // namespace detail

namespace {

// A stored field: its column is named as its JSON key.
template <auto Member>
FieldDef Col(std::string_view name, std::string_view key, int number, uint32_t flags = kNone) {
  // The key is passed twice, as the JSON key and as the column name. The number is the message
  // field number that ToMessage and FromMessage look up, so it must exist in the matching api.v1
  // message.
  return convert::Field<Member>(name, key, key, flags, number);
}

// A field of the JSON and message forms only.
template <auto Member>
FieldDef NoCol(std::string_view name, std::string_view key, int number) {
  // The empty column name keeps the field out of the row form; its nonzero number still sends it
  // through the message walkers, which skip only number 0.
  return convert::Field<Member>(name, key, {}, kNone, number);
}

// The cover image's address is computed on output from the hash; the record is left unchanged.
template <class T>
void WithArtworkUrl(const void* rec, Json& obj) {
  // rec is the address handed out by Self(), so T must be the exact record type whose table
  // registers this hook.
  const T& r = *static_cast<const T*>(rec);
  // Replaces any artworkUrl already in obj; with an empty hash obj is left as it was.
  if (!r.artworkHash.empty()) obj["artworkUrl"] = ArtworkUrlFor(r.artworkHash);
}

}  // namespace

const FieldTable& Artist::Fields() {
  using A = Artist;
  // C++ guarantees a single initialisation even when threads call at once; every later call
  // returns this same object.
  static const FieldTable t{
      "Artist",
      "artists",
      {
          Col<&A::dateAdded>("DateAdded", "dateAdded", 1, kIndexed),
          Col<&A::id>("Id", "id", 2, kPrimaryKey),
          Col<&A::isDeleted>("IsDeleted", "isDeleted", 3, kIndexed),
          Col<&A::lastModified>("LastModified", "lastModified", 4, kIndexed),
          Col<&A::name>("Name", "name", 5, kFts),
          Col<&A::normalizedName>("NormalizedName", "normalizedName", 6, kIndexed | kFts),
          NoCol<&A::userId>("UserId", "userId", 7),
          Col<&A::albumsCount>("AlbumsCount", "albumsCount", 8),
          Col<&A::artworkHash>("ArtworkHash", "artworkHash", 9),
          NoCol<&A::artworkUrl>("ArtworkUrl", "artworkUrl", 10),
      },
      &WithArtworkUrl<Artist>};
  return t;
}

// The nested artist (16) is message-only; in the message form its optional is unwrapped and the
// inner Artist is converted through Artist's own table by the Record branch of PutValue and
// GetValue.
const FieldTable& Album::Fields() {
  using A = Album;
  static const FieldTable t{
      "Album",
      "albums",
      {
          Col<&A::artistId>("ArtistId", "artistId", 1, kIndexed),
          Col<&A::artworkFileItemId>("ArtworkFileItemId", "artworkFileItemId", 2),
          Col<&A::artworkHash>("ArtworkHash", "artworkHash", 3),
          NoCol<&A::artworkUrl>("ArtworkUrl", "artworkUrl", 4),
          Col<&A::dateAdded>("DateAdded", "dateAdded", 5),
          Col<&A::format>("Format", "format", 6, kIndexed),
          Col<&A::id>("Id", "id", 7, kPrimaryKey),
          Col<&A::isCompilation>("IsCompilation", "isCompilation", 8),
          Col<&A::isDeleted>("IsDeleted", "isDeleted", 9, kIndexed),
          Col<&A::lastModified>("LastModified", "lastModified", 10, kIndexed),
          Col<&A::name>("Name", "name", 11, kFts),
          Col<&A::normalizedName>("NormalizedName", "normalizedName", 12, kIndexed | kFts),
          Col<&A::releaseYear>("ReleaseYear", "releaseYear", 13, kFts),
          Col<&A::tracksCount>("TracksCount", "tracksCount", 14),
          NoCol<&A::userId>("UserId", "userId", 15),
          NoCol<&A::artist>("Artist", "artist", 16),
      },
      &WithArtworkUrl<Album>};
  return t;
}

// No output hook and no artwork members, so Track's JSON has no computed cover address. Number 5
// is unused; any entry whose number is missing from api.v1.Track makes FieldFor fail the whole
// conversion.
const FieldTable& Track::Fields() {
  using T = Track;
  static const FieldTable t{
      "Track",
      "tracks",
      {
          Col<&T::albumArtistName>("AlbumArtistName", "albumArtistName", 1, kFts),
          Col<&T::albumId>("AlbumId", "albumId", 2, kIndexed),
          Col<&T::albumName>("AlbumName", "albumName", 3, kFts),
          Col<&T::artistName>("ArtistName", "artistName", 4, kFts),
          Col<&T::bitrate>("Bitrate", "bitrate", 6),
          Col<&T::bpm>("Bpm", "bpm", 7),
          Col<&T::composer>("Composer", "composer", 8, kFts),
          Col<&T::dateAdded>("DateAdded", "dateAdded", 9, kIndexed),
          Col<&T::discNumber>("DiscNumber", "discNumber", 10),
          Col<&T::discTotal>("DiscTotal", "discTotal", 11),
          Col<&T::duration>("Duration", "duration", 12),
          Col<&T::fileItemId>("FileItemId", "fileItemId", 13),
          Col<&T::formatName>("FormatName", "formatName", 14),
          Col<&T::genreName>("GenreName", "genreName", 15),
          Col<&T::id>("Id", "id", 16, kPrimaryKey),
          Col<&T::isCompilation>("IsCompilation", "isCompilation", 17),
          Col<&T::isDeleted>("IsDeleted", "isDeleted", 18, kIndexed),
          Col<&T::lastModified>("LastModified", "lastModified", 19, kIndexed),
          Col<&T::lyrics>("Lyrics", "lyrics", 20, kFts),
          Col<&T::name>("Name", "name", 21, kFts),
          Col<&T::normalizedName>("NormalizedName", "normalizedName", 22, kIndexed | kFts),
          Col<&T::partial>("Partial", "partial", 23),
          Col<&T::releaseYear>("ReleaseYear", "releaseYear", 24),
          Col<&T::sampleRate>("SampleRate", "sampleRate", 25),
          Col<&T::startPosition>("StartPosition", "startPosition", 26),
          Col<&T::trackNumber>("TrackNumber", "trackNumber", 27),
          Col<&T::trackTotal>("TrackTotal", "trackTotal", 28),
          NoCol<&T::userId>("UserId", "userId", 29),
          Col<&T::fileItemExt>("FileItemExt", "fileItemExt", 30),
          Col<&T::fileItemSha1>("FileItemSha1", "fileItemSha1", 31),
          Col<&T::fileItemDataSha1>("FileItemDataSha1", "fileItemDataSha1", 32),
          Col<&T::fileItemSize>("FileItemSize", "fileItemSize", 33),
          Col<&T::localId>("LocalId", "localId", 34),
      }};
  return t;
}

// artworkUrl sits at number 1 and artworkHash at 10; JSON output still replaces artworkUrl with
// the computed address whenever artworkHash is set.
const FieldTable& Playlist::Fields() {
  using P = Playlist;
  static const FieldTable t{
      "Playlist",
      "playlists",
      {
          NoCol<&P::artworkUrl>("ArtworkUrl", "artworkUrl", 1),
          Col<&P::dateAdded>("DateAdded", "dateAdded", 2, kIndexed),
          Col<&P::id>("Id", "id", 3, kPrimaryKey),
          Col<&P::isDeleted>("IsDeleted", "isDeleted", 4, kIndexed),
          Col<&P::lastModified>("LastModified", "lastModified", 5, kIndexed),
          Col<&P::name>("Name", "name", 6, kFts),
          Col<&P::normalizedName>("NormalizedName", "normalizedName", 7, kIndexed | kFts),
          Col<&P::tracksCount>("TracksCount", "tracksCount", 8),
          NoCol<&P::userId>("UserId", "userId", 9),
          Col<&P::artworkHash>("ArtworkHash", "artworkHash", 10),
      },
      &WithArtworkUrl<Playlist>};
  return t;
}

// Repeats Track's descriptive entries and adds playlistId (indexed), orderNum, itemUrl,
// relatedTrackId and artworkHash; every number from 1 to 38 is used.
const FieldTable& PlaylistItem::Fields() {
  using P = PlaylistItem;
  static const FieldTable t{
      "PlaylistItem",
      "playlist_items",
      {
          Col<&P::albumArtistName>("AlbumArtistName", "albumArtistName", 1, kFts),
          Col<&P::albumName>("AlbumName", "albumName", 2, kFts),
          Col<&P::artistName>("ArtistName", "artistName", 3, kFts),
          NoCol<&P::artworkUrl>("ArtworkUrl", "artworkUrl", 4),
          Col<&P::bitrate>("Bitrate", "bitrate", 5),
          Col<&P::bpm>("Bpm", "bpm", 6),
          Col<&P::composer>("Composer", "composer", 7, kFts),
          Col<&P::dateAdded>("DateAdded", "dateAdded", 8, kIndexed),
          Col<&P::discNumber>("DiscNumber", "discNumber", 9),
          Col<&P::discTotal>("DiscTotal", "discTotal", 10),
          Col<&P::duration>("Duration", "duration", 11),
          Col<&P::fileItemId>("FileItemId", "fileItemId", 12),
          Col<&P::formatName>("FormatName", "formatName", 13),
          Col<&P::genreName>("GenreName", "genreName", 14),
          Col<&P::id>("Id", "id", 15, kPrimaryKey),
          Col<&P::isCompilation>("IsCompilation", "isCompilation", 16),
          Col<&P::isDeleted>("IsDeleted", "isDeleted", 17, kIndexed),
          Col<&P::itemUrl>("ItemUrl", "itemUrl", 18),
          Col<&P::lastModified>("LastModified", "lastModified", 19, kIndexed),
          Col<&P::lyrics>("Lyrics", "lyrics", 20, kFts),
          Col<&P::name>("Name", "name", 21, kFts),
          Col<&P::normalizedName>("NormalizedName", "normalizedName", 22, kIndexed | kFts),
          Col<&P::orderNum>("OrderNum", "orderNum", 23),
          Col<&P::partial>("Partial", "partial", 24),
          Col<&P::playlistId>("PlaylistId", "playlistId", 25, kIndexed),
          Col<&P::relatedTrackId>("RelatedTrackId", "relatedTrackId", 26),
          Col<&P::releaseYear>("ReleaseYear", "releaseYear", 27, kFts),
          Col<&P::sampleRate>("SampleRate", "sampleRate", 28),
          Col<&P::startPosition>("StartPosition", "startPosition", 29),
          Col<&P::trackNumber>("TrackNumber", "trackNumber", 30),
          Col<&P::trackTotal>("TrackTotal", "trackTotal", 31),
          NoCol<&P::userId>("UserId", "userId", 32),
          Col<&P::fileItemExt>("FileItemExt", "fileItemExt", 33),
          Col<&P::fileItemSha1>("FileItemSha1", "fileItemSha1", 34),
          Col<&P::fileItemDataSha1>("FileItemDataSha1", "fileItemDataSha1", 35),
          Col<&P::fileItemSize>("FileItemSize", "fileItemSize", 36),
          Col<&P::localId>("LocalId", "localId", 37),
          Col<&P::artworkHash>("ArtworkHash", "artworkHash", 38),
      },
      &WithArtworkUrl<PlaylistItem>};
  return t;
}

}  // namespace omnel::apiv1
