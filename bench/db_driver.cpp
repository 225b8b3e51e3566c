// Times the storage driver against the plain SQLite C API running the same SQL over a library
// file of 100,000 tracks, 10,000 albums and 1,000 artists. Prints each pair and its ratio.
// Usage: bench_db_driver [folder]   (a temporary folder by default)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/convert/fields.h"
#include "library/driver/ormdriver/ormdriver.h"

namespace {

using namespace omnel;
using convert::Field;
using convert::FieldTable;
using convert::kFts;
using convert::kIndexed;
using convert::kPrimaryKey;
using driver::FieldOp;
using driver::Q;
using driver::WhereItemOp;

// Shaped like the library's records: identifiers as 24-character text, booleans that may be absent.
struct Artist {
  // Only id, name, normalizedName and isDeleted are set for artists during the fill. Every other
  // member keeps the zero or empty default shown here.
  uint64_t dateAdded = 0;
  std::string id;
  std::optional<bool> isDeleted;
  uint64_t lastModified = 0;
  std::string name, normalizedName;
  uint32_t albumsCount = 0;
  std::string artworkHash;
  // The function-local static is built once, on the first call. Every later call returns the same
  // table, so the driver always sees one shared field list per type.
  static const FieldTable& Fields() {
    static const FieldTable t{"Artist", "artists", {
        Field<&Artist::dateAdded>("DateAdded", "dateAdded", "dateAdded", kIndexed),
        Field<&Artist::id>("Id", "id", "id", kPrimaryKey),
        Field<&Artist::isDeleted>("IsDeleted", "isDeleted", "isDeleted", kIndexed),
        Field<&Artist::lastModified>("LastModified", "lastModified", "lastModified", kIndexed),
        Field<&Artist::name>("Name", "name", "name", kFts),
        Field<&Artist::normalizedName>("NormalizedName", "normalizedName", "normalizedName", kIndexed | kFts),
        Field<&Artist::albumsCount>("AlbumsCount", "albumsCount", "albumsCount"),
        Field<&Artist::artworkHash>("ArtworkHash", "artworkHash", "artworkHash"),
    }};
    return t;
  }
};

// The fill sets only id, artistId, name, normalizedName and isDeleted for albums. Album i gets
// artist i % 1000, so all 1,000 artists own ten albums each.
struct Album {
  std::string artistId, artworkFileItemId, artworkHash;
  uint64_t dateAdded = 0;
  std::string format, id;
  std::optional<bool> isCompilation, isDeleted;
  uint64_t lastModified = 0;
  std::string name, normalizedName;
  uint32_t releaseYear = 0, tracksCount = 0;
  static const FieldTable& Fields() {
    static const FieldTable t{"Album", "albums", {
        Field<&Album::artistId>("ArtistId", "artistId", "artistId", kIndexed),
        Field<&Album::artworkFileItemId>("ArtworkFileItemId", "artworkFileItemId", "artworkFileItemId"),
        Field<&Album::artworkHash>("ArtworkHash", "artworkHash", "artworkHash"),
        Field<&Album::dateAdded>("DateAdded", "dateAdded", "dateAdded"),
        Field<&Album::format>("Format", "format", "format", kIndexed),
        Field<&Album::id>("Id", "id", "id", kPrimaryKey),
        Field<&Album::isCompilation>("IsCompilation", "isCompilation", "isCompilation"),
        Field<&Album::isDeleted>("IsDeleted", "isDeleted", "isDeleted", kIndexed),
        Field<&Album::lastModified>("LastModified", "lastModified", "lastModified", kIndexed),
        Field<&Album::name>("Name", "name", "name", kFts),
        Field<&Album::normalizedName>("NormalizedName", "normalizedName", "normalizedName", kIndexed | kFts),
        Field<&Album::releaseYear>("ReleaseYear", "releaseYear", "releaseYear", kFts),
        Field<&Album::tracksCount>("TracksCount", "tracksCount", "tracksCount"),
    }};
    return t;
  }
};

// ReadTrack and BindTrack walk these members in the order of the field list below. localId is the
// one field that BindTrack and the plain upsert leave out, which makes 31 bound columns against 32
// read.
struct Track {
  std::string albumArtistName, albumId, albumName, artistName;
  uint32_t bitrate = 0, bpm = 0;
  std::string composer;
  uint64_t dateAdded = 0;
  uint32_t discNumber = 0, discTotal = 0;
  double duration = 0;
  std::string fileItemId, formatName, genreName, id;
  std::optional<bool> isCompilation, isDeleted;
  uint64_t lastModified = 0;
  std::string lyrics, name, normalizedName;
  std::optional<bool> partial;
  uint32_t releaseYear = 0, sampleRate = 0;
  double startPosition = 0;
  uint32_t trackNumber = 0, trackTotal = 0;
  std::string fileItemExt, fileItemSha1, fileItemDataSha1;
  uint64_t fileItemSize = 0;
  std::string localId;
  static const FieldTable& Fields() {
    static const FieldTable t{"Track", "tracks", {
        Field<&Track::albumArtistName>("AlbumArtistName", "albumArtistName", "albumArtistName", kFts),
        Field<&Track::albumId>("AlbumId", "albumId", "albumId", kIndexed),
        Field<&Track::albumName>("AlbumName", "albumName", "albumName", kFts),
        Field<&Track::artistName>("ArtistName", "artistName", "artistName", kFts),
        Field<&Track::bitrate>("Bitrate", "bitrate", "bitrate"),
        Field<&Track::bpm>("Bpm", "bpm", "bpm"),
        Field<&Track::composer>("Composer", "composer", "composer", kFts),
        Field<&Track::dateAdded>("DateAdded", "dateAdded", "dateAdded", kIndexed),
        Field<&Track::discNumber>("DiscNumber", "discNumber", "discNumber"),
        Field<&Track::discTotal>("DiscTotal", "discTotal", "discTotal"),
        Field<&Track::duration>("Duration", "duration", "duration"),
        Field<&Track::fileItemId>("FileItemId", "fileItemId", "fileItemId"),
        Field<&Track::formatName>("FormatName", "formatName", "formatName"),
        Field<&Track::genreName>("GenreName", "genreName", "genreName"),
        Field<&Track::id>("Id", "id", "id", kPrimaryKey),
        Field<&Track::isCompilation>("IsCompilation", "isCompilation", "isCompilation"),
        Field<&Track::isDeleted>("IsDeleted", "isDeleted", "isDeleted", kIndexed),
        Field<&Track::lastModified>("LastModified", "lastModified", "lastModified", kIndexed),
        Field<&Track::lyrics>("Lyrics", "lyrics", "lyrics", kFts),
        Field<&Track::name>("Name", "name", "name", kFts),
        Field<&Track::normalizedName>("NormalizedName", "normalizedName", "normalizedName", kIndexed | kFts),
        Field<&Track::partial>("Partial", "partial", "partial"),
        Field<&Track::releaseYear>("ReleaseYear", "releaseYear", "releaseYear"),
        Field<&Track::sampleRate>("SampleRate", "sampleRate", "sampleRate"),
        Field<&Track::startPosition>("StartPosition", "startPosition", "startPosition"),
        Field<&Track::trackNumber>("TrackNumber", "trackNumber", "trackNumber"),
        Field<&Track::trackTotal>("TrackTotal", "trackTotal", "trackTotal"),
        Field<&Track::fileItemExt>("FileItemExt", "fileItemExt", "fileItemExt"),
        Field<&Track::fileItemSha1>("FileItemSha1", "fileItemSha1", "fileItemSha1"),
        Field<&Track::fileItemDataSha1>("FileItemDataSha1", "fileItemDataSha1", "fileItemDataSha1"),
        Field<&Track::fileItemSize>("FileItemSize", "fileItemSize", "fileItemSize"),
        Field<&Track::localId>("LocalId", "localId", "localId"),
    }};
    return t;
  }
};

// Pads i with zeros to 22 digits after the kind. For example, Hex24("bb", 42) is "bb", then twenty
// zeros, then "42": 24 characters in all, the same width as every id the fill writes.
std::string Hex24(const char* kind, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%022d", kind, i);
  return buf;
}

// Names made of a few words so that sorting and filtering see realistic spread.
std::string Words(uint64_t seed, int n) {
  // The list holds 18 words. Each step's high bits (seed >> 33) are taken modulo 18 to pick one
  // word.
  static const char* kWords[] = {"love", "night", "blue", "river", "fire", "dream", "gold", "rain", "heart",
                                 "city", "light", "wild", "moon", "road", "stone", "song", "sky", "time"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    // There is one linear congruential step per word, so the same seed and count always give the
    // same words. That is why artist, album and track names built from matching seeds agree.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    if (i) out += ' ';
    out += kWords[(seed >> 33) % (sizeof kWords / sizeof *kWords)];
  }
  return out;
}

// Track i belongs to album i % 10000 and, through that album, to artist i % 1000. These match the
// ids the fill gives albums and artists. For example, track 12345 gets album 2345, and both lead
// to artist 345. version changes only the words of the name.
Track MakeTrack(int i, int version) {
  Track t;
  t.id = Hex24("cc", i);
  t.albumId = Hex24("bb", i % 10000);
  // The appended index makes every name, and so every normalizedName, distinct. This gives ORDER
  // BY normalizedName one fixed order, which both sides must reproduce for the id checks in main
  // to mean anything.
  t.name = Words(i * 7 + version, 3) + " " + std::to_string(i);
  t.normalizedName = t.name;
  t.albumName = Words(i % 10000, 2);
  t.artistName = t.albumArtistName = Words(i % 1000 + 99, 2);
  t.bitrate = 320000;
  t.dateAdded = t.lastModified = 1700000000000ULL + i;
  t.discNumber = 1;
  t.duration = 180.5 + i % 100;
  t.fileItemId = Hex24("dd", i);
  t.formatName = "mp3";
  t.genreName = "rock";
  // Tracks 0, 20, 40, and so on are flagged. That is 5,000 of 100,000, leaving the 95,000 that the
  // count check in main expects.
  t.isDeleted = i % 20 == 0;  // every twentieth track is deleted
  t.isCompilation = false;
  t.trackNumber = i % 12 + 1;
  t.trackTotal = 12;
  t.sampleRate = 44100;
  t.fileItemExt = "mp3";
  // These are 40 characters, the length of a SHA-1 written in hex.
  t.fileItemSha1 = t.fileItemDataSha1 = std::string(40, 'a');
  t.fileItemSize = 5000000;
  return t;
}

// Converts a steady_clock span to fractional milliseconds, so sub-millisecond timings keep their
// decimals.
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Best of `runs` timings of `fn`, in milliseconds.
double Time(int runs, const std::function<void()>& fn) {
  // Starts above any real timing so the first run always replaces it. With runs of zero or less,
  // 1e300 is returned.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Keeping the minimum rather than the mean discards runs slowed by the scheduler or cold
    // caches. The first run also prepares and caches the plain side's statement.
    fn();
    best = std::min(best, Ms(std::chrono::steady_clock::now() - start));
  }
  return best;
}

// Any driver error prints what failed and ends the process with status 1, so no timing is reported
// after a failed step.
void Check(const util::Error& e, const char* what) {
  if (e) {
    std::fprintf(stderr, "%s: %s\n", what, e.Text().c_str());
    std::exit(1);
  }
}

// Accepts SQLITE_DONE and SQLITE_ROW as well as SQLITE_OK, because it checks results from
// sqlite3_step as well as from open and prepare.
void CheckRc(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Plain C API: a statement prepared once and reused, the way a careful hand-written caller would.
struct Plain {
  // Opened by main on the file the driver just filled; closed in the destructor.
  sqlite3* db = nullptr;
  // Statements are cached by their exact SQL text. A linear scan serves, since main uses five
  // distinct statements.
  std::vector<std::pair<std::string, sqlite3_stmt*>> stmts;
  sqlite3_stmt* Prepare(const std::string& sql) {
    for (auto& [s, st] : stmts)
      if (s == sql) return st;
    sqlite3_stmt* st = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused. A failed
    // prepare exits through CheckRc, so no null statement enters the cache.
    CheckRc(db, sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr), "prepare");
    stmts.emplace_back(sql, st);
    return st;
  }
  ~Plain() {
    // Statements are finalized before the close, since sqlite3_close will not close a connection
    // that still has unfinalized statements.
    for (auto& [_, st] : stmts) sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

std::string Text(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  // sqlite3_column_text is called before sqlite3_column_bytes so the byte count refers to the text
  // form. A NULL column yields an empty string.
  return p ? std::string(p, sqlite3_column_bytes(st, i)) : std::string();
}
std::optional<bool> Bool(sqlite3_stmt* st, int i) {
  // SQL NULL maps to an absent value and any non-zero integer to true. This mirrors BindTrack,
  // which writes 1, 0 or NULL.
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(st, i) != 0;
}

// Reads a row of "tracks.*" by column position.
Track ReadTrack(sqlite3_stmt* st) {
  // Reads by position, so the 32 columns of tracks.* must come in this exact order, from
  // albumArtistName to localId. Reordering the table would shift every later field without any
  // error.
  Track t;
  int c = 0;
  t.albumArtistName = Text(st, c++);
  t.albumId = Text(st, c++);
  t.albumName = Text(st, c++);
  t.artistName = Text(st, c++);
  t.bitrate = sqlite3_column_int(st, c++);
  t.bpm = sqlite3_column_int(st, c++);
  t.composer = Text(st, c++);
  t.dateAdded = sqlite3_column_int64(st, c++);
  t.discNumber = sqlite3_column_int(st, c++);
  t.discTotal = sqlite3_column_int(st, c++);
  t.duration = sqlite3_column_double(st, c++);
  t.fileItemId = Text(st, c++);
  t.formatName = Text(st, c++);
  t.genreName = Text(st, c++);
  t.id = Text(st, c++);
  t.isCompilation = Bool(st, c++);
  t.isDeleted = Bool(st, c++);
  t.lastModified = sqlite3_column_int64(st, c++);
  t.lyrics = Text(st, c++);
  t.name = Text(st, c++);
  t.normalizedName = Text(st, c++);
  t.partial = Bool(st, c++);
  t.releaseYear = sqlite3_column_int(st, c++);
  t.sampleRate = sqlite3_column_int(st, c++);
  t.startPosition = sqlite3_column_double(st, c++);
  t.trackNumber = sqlite3_column_int(st, c++);
  t.trackTotal = sqlite3_column_int(st, c++);
  t.fileItemExt = Text(st, c++);
  t.fileItemSha1 = Text(st, c++);
  t.fileItemDataSha1 = Text(st, c++);
  t.fileItemSize = sqlite3_column_int64(st, c++);
  t.localId = Text(st, c++);
  return t;
}

void BindTrack(sqlite3_stmt* st, int& p, const Track& t) {
  // p holds the last parameter index used and is pre-incremented. A caller starting at 0 therefore
  // binds 1 to 31 for the first track and 32 to 62 for the second. SQLITE_STATIC makes SQLite use
  // the strings in place, so each Track must stay alive and unchanged until the step.
  auto text = [&](const std::string& s) { sqlite3_bind_text(st, ++p, s.data(), static_cast<int>(s.size()), SQLITE_STATIC); };
  auto i64 = [&](int64_t v) { sqlite3_bind_int64(st, ++p, v); };
  auto dbl = [&](double v) { sqlite3_bind_double(st, ++p, v); };
  // Present booleans bind as 1 or 0 and absent ones as NULL, the same mapping Bool reads back.
  auto opt = [&](const std::optional<bool>& b) {
    if (b) i64(*b ? 1 : 0);
    else sqlite3_bind_null(st, ++p);
  };
  // This order must match the column list of the statement being filled. Each call binds 31
  // parameters: every field except localId.
  text(t.albumArtistName); text(t.albumId); text(t.albumName); text(t.artistName);
  // Unsigned 64-bit values are cast to int64_t because SQLite stores signed integers.
  i64(t.bitrate); i64(t.bpm); text(t.composer); i64(static_cast<int64_t>(t.dateAdded));
  i64(t.discNumber); i64(t.discTotal); dbl(t.duration); text(t.fileItemId); text(t.formatName);
  text(t.genreName); text(t.id); opt(t.isCompilation); opt(t.isDeleted); i64(static_cast<int64_t>(t.lastModified));
  text(t.lyrics); text(t.name); text(t.normalizedName); opt(t.partial); i64(t.releaseYear); i64(t.sampleRate);
  dbl(t.startPosition); i64(t.trackNumber); i64(t.trackTotal); text(t.fileItemExt); text(t.fileItemSha1);
  text(t.fileItemDataSha1); i64(static_cast<int64_t>(t.fileItemSize));
}

// The ratio is driver time over plain time, so 2.00 means the driver took twice as long. A plain
// time of 0 prints a ratio of 0 instead of dividing by zero.
void Report(const char* what, double driver_ms, double plain_ms) {
  std::printf("%-42s driver %9.3f ms   sqlite %9.3f ms   ratio %5.2f\n", what, driver_ms, plain_ms,
              plain_ms > 0 ? driver_ms / plain_ms : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  // A folder given on the command line is kept afterwards. Without one, mkdtemp replaces the
  // XXXXXX in the template in place, creating a fresh folder that is removed at the end.
  if (argc > 1) {
    dir = argv[1];
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "omnel-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  const std::string path = (std::filesystem::path(dir) / "library").string();
  // Deleting any earlier library file makes each run start from empty tables, so the fixed counts
  // checked below hold.
  std::filesystem::remove(path);
  auto db = ormdriver::Open(path, ormdriver::Config{false, true});
  Check(db->CreateTable<Artist>(), "artists");
  Check(db->CreateTable<Album>(), "albums");
  Check(db->CreateTable<Track>(), "tracks");

  const auto fill_start = std::chrono::steady_clock::now();
  {
    // The fill vectors live only inside this block, so their 111,000 records are freed before any
    // timing starts.
    std::vector<Artist> artists(1000);
    for (int i = 0; i < 1000; ++i) {
      artists[i].id = Hex24("aa", i);
      artists[i].name = artists[i].normalizedName = Words(i + 99, 2);
      artists[i].isDeleted = false;
    }
    Check(db->BatchUpsert(&artists, 500), "fill artists");
    std::vector<Album> albums(10000);
    for (int i = 0; i < 10000; ++i) {
      albums[i].id = Hex24("bb", i);
      albums[i].artistId = Hex24("aa", i % 1000);
      albums[i].name = albums[i].normalizedName = Words(i, 2);
      albums[i].isDeleted = false;
    }
    Check(db->BatchUpsert(&albums, 500), "fill albums");
    std::vector<Track> tracks;
    tracks.reserve(100000);
    for (int i = 0; i < 100000; ++i) tracks.push_back(MakeTrack(i, 0));
    // Uses the same third argument as the timed upsert below, which leaves localId as stored.
    Check(db->BatchUpsert(&tracks, 500, {"localId"}), "fill tracks");
  }
  std::printf("filled 1,000 artists, 10,000 albums, 100,000 tracks through the driver in %.0f ms\n\n",
              Ms(std::chrono::steady_clock::now() - fill_start));

  Plain plain;
  // A second, separate connection on the same file. Without SQLITE_OPEN_CREATE, the open fails
  // rather than creating a missing file.
  CheckRc(nullptr, sqlite3_open_v2(path.c_str(), &plain.db, SQLITE_OPEN_READWRITE, nullptr), "open");
  // Waits up to 30 seconds for a lock held by the driver's connection instead of failing at once
  // with SQLITE_BUSY.
  sqlite3_busy_timeout(plain.db, 30000);

  // The leading space lets this sit straight after the FROM table. The driver query is given the
  // same two LEFT JOINs.
  const std::string joins =
      " LEFT JOIN albums ON tracks.albumId = albums.id LEFT JOIN artists ON albums.artistId = artists.id";
  // Builds the driver's paging query. page_sql spells out the same select, joins, filter, order,
  // limit and offset, with the values bound as parameters.
  auto page_query = [&](int64_t offset) {
    return Q().AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id")
        .AddJoin("LEFT JOIN artists ON albums.artistId = artists.id")
        .AppendWhere({"tracks.isDeleted", FieldOp::Equal, false})
        .AddSelect("tracks.*")
        .AppendOrder("tracks.normalizedName")
        .SetLimit(100)
        .SetOffset(offset);
  };
  const std::string page_sql = "SELECT tracks.* FROM tracks" + joins +
                               " WHERE tracks.isDeleted = ? ORDER BY tracks.normalizedName LIMIT ? OFFSET ?";
  auto plain_page = [&](int64_t offset) {
    sqlite3_stmt* st = plain.Prepare(page_sql);
    // Binds isDeleted = 0 (false), a limit of 100 and the offset on every call, so each call is
    // independent of the last.
    sqlite3_bind_int64(st, 1, 0);
    sqlite3_bind_int64(st, 2, 100);
    sqlite3_bind_int64(st, 3, offset);
    std::vector<Track> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(ReadTrack(st));
    CheckRc(plain.db, rc, "page");
    // Resetting after the final step lets the cached statement run again on the next call and ends
    // its read of the database.
    sqlite3_reset(st);
    return out;
  };
  // The paging query at offset 0 has no OFFSET clause; the plain side runs that text too.
  const std::string first_page_sql = "SELECT tracks.* FROM tracks" + joins +
                                     " WHERE tracks.isDeleted = ? ORDER BY tracks.normalizedName LIMIT ?";
  auto plain_first_page = [&] {
    sqlite3_stmt* st = plain.Prepare(first_page_sql);
    sqlite3_bind_int64(st, 1, 0);
    sqlite3_bind_int64(st, 2, 100);
    std::vector<Track> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(ReadTrack(st));
    CheckRc(plain.db, rc, "page");
    sqlite3_reset(st);
    return out;
  };

  std::vector<Track> got;
  // Both queries are built once, outside the timed lambdas, so the driver timings cover only Find.
  const driver::Query page0 = page_query(0);
  const driver::Query page60k = page_query(60000);
  Check(db->Find(&got, page0), "page 0");
  // Because names are unique, matching first ids confirms both sides sorted alike. A size or id
  // mismatch stops the run before any timing.
  if (got.size() != 100 || plain_first_page().front().id != got.front().id) {
    std::fprintf(stderr, "page 0 differs between driver and plain API\n");
    return 1;
  }
  Report("sorted page of 100 at offset 0",
         Time(50, [&] { Check(db->Find(&got, page0), "page 0"); }), Time(50, [&] { plain_first_page(); }));
  Check(db->Find(&got, page60k), "page 60000");
  // At offset 60,000 of 95,000 live rows, both sides must pass over 60,000 sorted rows before
  // returning 100. Here the last id is compared, where offset 0 compared the first.
  if (got.size() != 100 || plain_page(60000).back().id != got.back().id) {
    std::fprintf(stderr, "page 60000 differs between driver and plain API\n");
    return 1;
  }
  Report("sorted page of 100 at offset 60,000",
         Time(10, [&] { Check(db->Find(&got, page60k), "page 60000"); }), Time(10, [&] { plain_page(60000); }));

  // Needs no table prefix because the count has no joins. The plain query filters on the same
  // column.
  const driver::Query live = Q().AppendWhere({"isDeleted", FieldOp::Equal, false});
  int64_t n_driver = 0, n_plain = 0;
  auto plain_count = [&] {
    sqlite3_stmt* st = plain.Prepare("SELECT count(*) FROM tracks WHERE isDeleted = ?");
    sqlite3_bind_int64(st, 1, 0);
    CheckRc(plain.db, sqlite3_step(st), "count");
    n_plain = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
  };
  Report("count of tracks not deleted",
         Time(20, [&] { n_driver = *db->Count<Track>(live); }), Time(20, plain_count));
  // 95,000 is the 100,000 tracks less the 5,000 whose index is a multiple of 20.
  if (n_driver != n_plain || n_driver != 95000) {
    std::fprintf(stderr, "counts differ: %lld %lld\n", static_cast<long long>(n_driver), static_cast<long long>(n_plain));
    return 1;
  }

  const std::string filter = "river gold";
  // Adds a parenthesised OR of three LIKE tests to the first-page query, joined by AND to the
  // isDeleted test already there.
  const driver::Query filtered =
      page_query(0).AppendWhere(driver::Group({{"artists.normalizedName", FieldOp::Like, filter},
                                               {"albums.normalizedName", FieldOp::Like, filter, WhereItemOp::Or},
                                               {"tracks.normalizedName", FieldOp::Like, filter, WhereItemOp::Or}}));
  // The same text as first_page_sql, with the grouped condition inserted. ESCAPE '\\' makes a
  // backslash in a pattern escape the next character.
  const std::string filter_sql =
      "SELECT tracks.* FROM tracks" + joins +
      " WHERE tracks.isDeleted = ? AND (artists.normalizedName LIKE ? ESCAPE '\\' OR albums.normalizedName LIKE ? "
      "ESCAPE '\\' OR tracks.normalizedName LIKE ? ESCAPE '\\') ORDER BY tracks.normalizedName LIMIT ?";
  // The words "river gold" become the pattern %river%gold%: both words, in that order, with
  // anything between. A row qualifies if the artist, album or track name matches.
  const std::string pattern = "%river%gold%";
  size_t filtered_plain = 0;
  auto plain_filter = [&] {
    sqlite3_stmt* st = plain.Prepare(filter_sql);
    sqlite3_bind_int64(st, 1, 0);
    for (int i = 2; i <= 4; ++i) sqlite3_bind_text(st, i, pattern.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 5, 100);
    std::vector<Track> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(ReadTrack(st));
    CheckRc(plain.db, rc, "filter");
    sqlite3_reset(st);
    filtered_plain = out.size();
  };
  Report("name filter, first page of 100",
         Time(10, [&] { Check(db->Find(&got, filtered), "filter"); }), Time(10, plain_filter));
  // Only row counts are compared here, at most 100 each, not the rows themselves.
  if (got.size() != filtered_plain) {
    std::fprintf(stderr, "filters differ: %zu %zu\n", got.size(), filtered_plain);
    return 1;
  }

  // Upserts of 10,000 existing tracks, 500 per statement, "localId" left as stored.
  std::vector<Track> batch;
  // Takes every tenth track, ids 0, 10, and so on up to 99,990. All 10,000 rows already exist, so
  // each takes the update path, and version 1 gives them new names.
  for (int i = 0; i < 10000; ++i) batch.push_back(MakeTrack(i * 10, 1));
  // All five runs rewrite the same 10,000 rows. From the second run on, the values written equal
  // those already stored.
  const double upsert_driver = Time(5, [&] { Check(db->BatchUpsert(&batch, 500, {"localId"}), "upsert"); });
  std::vector<const convert::FieldDef*> cols;
  // This list fixes both the column names and the placeholder order of the statement. BindTrack
  // must bind in that same order.
  for (const auto* f : Track::Fields().Columns())
    if (f->column != "localId") cols.push_back(f);
  // For rows = 2 and columns a and id, this yields INSERT INTO tracks ("a","id") VALUES
  // (?,?),(?,?) ON CONFLICT ("id") DO UPDATE SET "a"=excluded."a". Every listed column except id
  // is overwritten, and localId, absent from both lists, keeps its stored value.
  auto upsert_sql = [&](size_t rows) {
    std::string sql = "INSERT INTO tracks (";
    std::string row = "(";
    for (size_t i = 0; i < cols.size(); ++i) {
      sql += (i ? ",\"" : "\"") + std::string(cols[i]->column) + "\"";
      row += i ? ",?" : "?";
    }
    sql += ") VALUES ";
    row += ")";
    for (size_t r = 0; r < rows; ++r) sql += (r ? "," : "") + row;
    sql += " ON CONFLICT (\"id\") DO UPDATE SET ";
    bool first = true;
    for (const auto* f : cols) {
      if (f->column == "id") continue;
      sql += (first ? "\"" : ",\"") + std::string(f->column) + "\"=excluded.\"" + std::string(f->column) + "\"";
      first = false;
    }
    return sql;
  };
  // Built and prepared once for 500 rows. BindTrack fills 31 placeholders per row, 15,500 in all.
  const std::string upsert500 = upsert_sql(500);
  const double upsert_plain = Time(5, [&] {
    // BEGIN IMMEDIATE takes the write lock up front. The 20 statements then share one transaction
    // with a single commit.
    CheckRc(plain.db, sqlite3_exec(plain.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
    sqlite3_stmt* st = plain.Prepare(upsert500);
    // batch.size() must be a multiple of 500, because each step binds exactly 500 rows; here that
    // is 20 steps for 10,000 rows.
    for (size_t at = 0; at < batch.size(); at += 500) {
      // p restarts at 0 for each statement, so the 500 rows fill parameters 1 to 15,500.
      int p = 0;
      for (size_t r = 0; r < 500; ++r) BindTrack(st, p, batch[at + r]);
      CheckRc(plain.db, sqlite3_step(st), "upsert");
      sqlite3_reset(st);
    }
    CheckRc(plain.db, sqlite3_exec(plain.db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  });
  Report("batch upsert of 10,000 tracks (500 a statement)", upsert_driver, upsert_plain);

  db->Close();
  // Only the folder made by mkdtemp is removed; a folder given on the command line keeps its
  // library file.
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
