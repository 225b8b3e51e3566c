/*
 * Declares the record structs and the interface through which the rest of the program handles any
 * record without knowing its kind. LibraryItem is abstract; LibraryItemOf<T> implements each
 * method once by casting itself to the concrete record T, which derives from LibraryItemOf<T> and
 * supplies the commonly named members and a static Fields(). The generic JSON, row and message
 * walkers see a record only as the void pointer from Self() paired with the FieldTable from
 * Table().
 */
#pragma once
// The five library item records. Each is at once a cloud API message ("api.v1.<Name>"), the JSON
// document the page receives and a row of its library table; one field table per record drives
// all three forms.
#include <cstdint>
#include <optional>
#include <string>

#include "core/convert/fields.h"
#include "schema/cbool/cbool.h"
#include "schema/objectid/objectid.h"

namespace omnel::apiv1 {

using cbool::ConvertibleBoolean;
using objectid::ObjectId;
using objectid::ObjectIdValue;

// Base address of the artwork host (scheme and host, no trailing slash). Set once during start-up,
// before any record is written; only read afterwards.
extern std::string ArtworkServerUrl;
// ArtworkServerUrl + "/get/" + hash.
std::string ArtworkUrlFor(const std::string& artworkHash);

// Behaviour shared by the five records.
class LibraryItem {
 public:
  // Virtual so records owned through std::unique_ptr<LibraryItem>, as NewItem returns them, are
  // destroyed as their concrete type.
  virtual ~LibraryItem() = default;

  virtual void Delete() = 0;                        // isDeleted present and true
  virtual ObjectIdValue ID() const = 0;             // first 12 bytes of id; zero when absent
  virtual void Normalize() = 0;                     // normalizedName from name
  virtual void Restore() = 0;                       // isDeleted present and false
  virtual void SetID(const ObjectIdValue& v) = 0;
  // Stores a fresh identifier and returns it, so the caller can use the new id without reading it
  // back.
  virtual ObjectIdValue SetNewID() = 0;
  virtual void SetUserID(const ObjectIdValue& v) = 0;
  virtual void Touch() = 0;                         // dateAdded once, lastModified every time
  virtual void UnsetID() = 0;

  // The same static table for every instance of a type; library.cpp compares its type_name to tell
  // kinds apart.
  virtual const convert::FieldTable& Table() const = 0;
  // The record itself, as the table's walkers take it.
  virtual void* Self() = 0;
  virtual const void* Self() const = 0;
  virtual Json ToJson() const = 0;
  virtual util::Error FromJson(const Json& in) = 0;

 protected:
  // Construction and copying are protected, so a LibraryItem exists only as part of a record and
  // cannot be sliced off one; this keeps the cast in LibraryItemOf pointing at a real T.
  LibraryItem() = default;
  LibraryItem(const LibraryItem&) = default;
  LibraryItem& operator=(const LibraryItem&) = default;
};

namespace detail {
// Out-of-line bodies for Normalize and Touch, defined in records.cpp.
void NormalizeName(const std::string& name, std::string& normalized);
uint64_t NowMillis();
}  // namespace detail

// Implements LibraryItem over the members every record has.
template <class T>
class LibraryItemOf : public LibraryItem {
 public:
  void Delete() override { self().isDeleted = ConvertibleBoolean(true); }
  ObjectIdValue ID() const override { return objectid::OID(self().id); }
  void Normalize() override { detail::NormalizeName(self().name, self().normalizedName); }
  // Writes an explicit false rather than clearing the optional, so the message form carries false
  // instead of leaving the field unset.
  void Restore() override { self().isDeleted = ConvertibleBoolean(false); }
  void SetID(const ObjectIdValue& v) override { self().id = ObjectId(v); }
  ObjectIdValue SetNewID() override {
    const ObjectIdValue v = ObjectId::NewValue();
    self().id = ObjectId(v);
    return v;
  }
  void SetUserID(const ObjectIdValue& v) override { self().userId = ObjectId(v); }
  // Zero dateAdded means never set: a first Touch at 1000 sets both fields to 1000, a later one at
  // 2000 changes only lastModified. A record that arrives with a nonzero dateAdded keeps it.
  void Touch() override {
    const uint64_t now = detail::NowMillis();
    if (self().dateAdded == 0) self().dateAdded = now;
    self().lastModified = now;
  }
  // Clears the optional, so ID() then reports zero and ToMessage leaves id unset.
  void UnsetID() override { self().id.reset(); }

  // Resolved at compile time through T::Fields(), so every record type must declare that static.
  const convert::FieldTable& Table() const override { return T::Fields(); }
  // The address of the T object itself, which the table's member pointers resolve against.
  void* Self() override { return &self(); }
  const void* Self() const override { return &self(); }
  Json ToJson() const override { return convert::ToJson(self()); }
  util::Error FromJson(const Json& in) override { return convert::FromJson(self(), in); }

 private:
  // Valid only because each record derives from LibraryItemOf of its own type; a mismatched T
  // would cast to the wrong object.
  T& self() { return static_cast<T&>(*this); }
  const T& self() const { return static_cast<const T&>(*this); }
};

// final, so no class can derive from a record and undo the exact-type cast in self().
struct Artist final : LibraryItemOf<Artist> {
  // Milliseconds; 0 stands for not yet added, which Touch relies on.
  uint64_t dateAdded = 0;
  std::optional<ObjectId> id;
  // Optional so that absent and false stay apart; see Delete and Restore.
  std::optional<ConvertibleBoolean> isDeleted;
  uint64_t lastModified = 0;
  std::string name;
  std::string normalizedName;
  std::optional<ObjectId> userId;
  uint32_t albumsCount = 0;
  std::string artworkHash;
  // JSON output replaces this with the computed address whenever artworkHash is set.
  std::string artworkUrl;

  static const convert::FieldTable& Fields();
};

struct Album final : LibraryItemOf<Album> {
  std::optional<ObjectId> artistId;
  std::string artworkFileItemId;
  std::string artworkHash;
  std::string artworkUrl;
  uint64_t dateAdded = 0;
  std::string format;
  std::optional<ObjectId> id;
  std::optional<ConvertibleBoolean> isCompilation;
  std::optional<ConvertibleBoolean> isDeleted;
  uint64_t lastModified = 0;
  std::string name;
  std::string normalizedName;
  uint32_t releaseYear = 0;
  uint32_t tracksCount = 0;
  std::optional<ObjectId> userId;
  std::optional<Artist> artist;  // only in messages from the cloud

  static const convert::FieldTable& Fields();
};

struct Track final : LibraryItemOf<Track> {
  std::string albumArtistName;
  std::optional<ObjectId> albumId;
  std::string albumName;
  std::string artistName;
  uint32_t bitrate = 0;
  uint32_t bpm = 0;
  std::string composer;
  uint64_t dateAdded = 0;
  uint32_t discNumber = 0;
  uint32_t discTotal = 0;
  // Any non-finite value becomes 0 in the message form.
  double duration = 0;
  std::string fileItemId;
  std::string formatName;
  std::string genreName;
  std::optional<ObjectId> id;
  std::optional<ConvertibleBoolean> isCompilation;
  std::optional<ConvertibleBoolean> isDeleted;
  uint64_t lastModified = 0;
  std::string lyrics;
  std::string name;
  std::string normalizedName;
  std::optional<ConvertibleBoolean> partial;
  uint32_t releaseYear = 0;
  uint32_t sampleRate = 0;
  double startPosition = 0;
  uint32_t trackNumber = 0;
  uint32_t trackTotal = 0;
  std::optional<ObjectId> userId;
  std::string fileItemExt;
  std::string fileItemSha1;
  std::string fileItemDataSha1;
  uint64_t fileItemSize = 0;
  std::string localId;

  static const convert::FieldTable& Fields();
};

struct Playlist final : LibraryItemOf<Playlist> {
  std::string artworkUrl;
  uint64_t dateAdded = 0;
  std::optional<ObjectId> id;
  std::optional<ConvertibleBoolean> isDeleted;
  uint64_t lastModified = 0;
  std::string name;
  std::string normalizedName;
  uint32_t tracksCount = 0;
  std::optional<ObjectId> userId;
  std::string artworkHash;

  static const convert::FieldTable& Fields();
};

struct PlaylistItem final : LibraryItemOf<PlaylistItem> {
  std::string albumArtistName;
  std::string albumName;
  std::string artistName;
  std::string artworkUrl;
  uint32_t bitrate = 0;
  uint32_t bpm = 0;
  std::string composer;
  uint64_t dateAdded = 0;
  uint32_t discNumber = 0;
  uint32_t discTotal = 0;
  double duration = 0;
  std::string fileItemId;
  std::string formatName;
  std::string genreName;
  std::optional<ObjectId> id;
  std::optional<ConvertibleBoolean> isCompilation;
  std::optional<ConvertibleBoolean> isDeleted;
  std::string itemUrl;
  uint64_t lastModified = 0;
  std::string lyrics;
  std::string name;
  std::string normalizedName;
  uint32_t orderNum = 0;
  std::optional<ConvertibleBoolean> partial;
  std::optional<ObjectId> playlistId;
  std::string relatedTrackId;
  uint32_t releaseYear = 0;
  uint32_t sampleRate = 0;
  double startPosition = 0;
  uint32_t trackNumber = 0;
  uint32_t trackTotal = 0;
  std::optional<ObjectId> userId;
  std::string fileItemExt;
  std::string fileItemSha1;
  std::string fileItemDataSha1;
  uint64_t fileItemSize = 0;
  std::string localId;
  std::string artworkHash;

  static const convert::FieldTable& Fields();
};

}  // namespace omnel::apiv1
