/*
 * Declares three library-shaped records and a queue row, plus a temporary-folder helper for driver
 * tests that need files on disk. Each record's static Fields() builds a table mapping its members
 * to names, JSON keys, column names and flags such as kPrimaryKey, kIndexed and kFts. The table is
 * built on the first call and the same reference is returned afterwards. A field given without a
 * column string, such as Artist::userId, appears in the table but is not stored in rows.
 * QueueRow::BeforeCreate sets a fixed timestamp only when none was set.
 */
#pragma once
// Record types shaped like the library's, for the driver's tests: optional<> fields stand in for
// identifier and boolean columns that may be absent.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/convert/fields.h"

namespace omnel::testrec {

using convert::Field;
using convert::FieldTable;
using convert::kFts;
using convert::kIndexed;
using convert::kPrimaryKey;

// Both name and normalizedName carry kFts, and only normalizedName is also indexed. dateAdded and
// albumsCount are plain columns.
struct Artist {
  std::string id;
  std::string name;
  std::string normalizedName;
  std::optional<bool> isDeleted;
  int64_t dateAdded = 0;
  uint32_t albumsCount = 0;
  std::string userId;  // no column
  static const FieldTable& Fields() {
    // A function-local static, so the table is built once on the first call. The language makes
    // that first initialization safe across threads, and every later call returns the same object.
    static const FieldTable t{"Artist",
                              "artists",
                              {
                                  Field<&Artist::id>("Id", "id", "id", kPrimaryKey),
                                  Field<&Artist::name>("Name", "name", "name", kFts),
                                  Field<&Artist::normalizedName>("NormalizedName", "normalizedName",
                                                                 "normalizedName", kIndexed | kFts),
                                  Field<&Artist::isDeleted>("IsDeleted", "isDeleted", "isDeleted"),
                                  Field<&Artist::dateAdded>("DateAdded", "dateAdded", "dateAdded"),
                                  Field<&Artist::albumsCount>("AlbumsCount", "albumsCount", "albumsCount"),
                                  Field<&Artist::userId>("UserId", "userId"),
                              }};
    // Callers keep this reference, which stays valid for the rest of the process.
    return t;
  }
};

// artistId is optional, so an album may have no artist. It is indexed together with
// normalizedName.
struct Album {
  std::string id;
  std::optional<std::string> artistId;
  std::string name;
  std::string normalizedName;
  std::optional<bool> isDeleted;
  int64_t dateAdded = 0;
  uint32_t tracksCount = 0;
  static const FieldTable& Fields() {
    static const FieldTable t{"Album",
                              "albums",
                              {
                                  Field<&Album::id>("Id", "id", "id", kPrimaryKey),
                                  Field<&Album::artistId>("ArtistId", "artistId", "artistId", kIndexed),
                                  Field<&Album::name>("Name", "name", "name"),
                                  Field<&Album::normalizedName>("NormalizedName", "normalizedName", "normalizedName",
                                                                kIndexed),
                                  Field<&Album::isDeleted>("IsDeleted", "isDeleted", "isDeleted"),
                                  Field<&Album::dateAdded>("DateAdded", "dateAdded", "dateAdded"),
                                  Field<&Album::tracksCount>("TracksCount", "tracksCount", "tracksCount"),
                              }};
    return t;
  }
};

// Unlike Artist and Album, isDeleted here carries kIndexed, so deleted-flag lookups on tracks have
// an index.
struct Track {
  std::string id;
  std::optional<std::string> albumId;
  std::string name;
  std::string normalizedName;
  std::optional<bool> isDeleted;
  std::string localId;
  std::string fileItemId;
  // A double, and the only floating-point column among these records.
  double startPosition = 0;
  uint32_t discNumber = 0;
  uint32_t trackNumber = 0;
  int64_t dateAdded = 0;
  int64_t lastModified = 0;
  static const FieldTable& Fields() {
    static const FieldTable t{"Track",
                              "tracks",
                              {
                                  Field<&Track::id>("Id", "id", "id", kPrimaryKey),
                                  Field<&Track::albumId>("AlbumId", "albumId", "albumId", kIndexed),
                                  Field<&Track::name>("Name", "name", "name"),
                                  Field<&Track::normalizedName>("NormalizedName", "normalizedName", "normalizedName",
                                                                kIndexed),
                                  Field<&Track::isDeleted>("IsDeleted", "isDeleted", "isDeleted", kIndexed),
                                  Field<&Track::localId>("LocalId", "localId", "localId"),
                                  Field<&Track::fileItemId>("FileItemId", "fileItemId", "fileItemId"),
                                  Field<&Track::startPosition>("StartPosition", "startPosition", "startPosition"),
                                  Field<&Track::discNumber>("DiscNumber", "discNumber", "discNumber"),
                                  Field<&Track::trackNumber>("TrackNumber", "trackNumber", "trackNumber"),
                                  Field<&Track::dateAdded>("DateAdded", "dateAdded", "dateAdded"),
                                  Field<&Track::lastModified>("LastModified", "lastModified", "lastModified"),
                              }};
    return t;
  }
};

// A queue row: the database assigns its key, and it fills its timestamp when first written.
struct QueueRow {
  int64_t id = 0;
  // Stored in the column file_path, while its key stays filePath. Every other QueueRow column uses
  // the same name as its key.
  std::string filePath;
  // An 8-bit status code, indexed for lookups by status.
  uint8_t status = 0;
  std::string error;
  int64_t timestamp = 0;
  static const FieldTable& Fields() {
    static const FieldTable t{"QueueRow",
                              "queue_rows",
                              {
                                  Field<&QueueRow::id>("Id", "id", "id", kPrimaryKey),
                                  Field<&QueueRow::filePath>("FilePath", "filePath", "file_path"),
                                  Field<&QueueRow::status>("Status", "status", "status", kIndexed),
                                  Field<&QueueRow::error>("Error", "error", "error"),
                                  Field<&QueueRow::timestamp>("Timestamp", "timestamp", "timestamp", kIndexed),
                              }};
    return t;
  }
  // Replaces only a zero timestamp with the fixed value 1700000000000, so a row written with its
  // own timestamp keeps it.
  void BeforeCreate() {
    if (timestamp == 0) timestamp = 1700000000000;
  }
};

// A fresh folder under the system's temp folder, removed with its files at the end.
class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX in place, so tmpl must be a writable buffer. The returned
  // path is then copied into path_.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "omnel-driver-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  // Errors from removal are captured in ec instead of being thrown, because a destructor must not
  // throw.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Only joins the name onto the folder path. No file is created.
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

}  // namespace omnel::testrec
