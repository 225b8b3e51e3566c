/*
 * Tests the SQL that the ORM driver builds for queries over the test record tables. Build
 * registers the tables, scopes the target table with the query's joins, builds a SELECT and
 * expands list arguments. It returns the SQL with its flat argument list, or the refusal's text.
 * Other tests cover value conversion, LIKE escaping, list bucket sizes, query copies, raw
 * placeholder expansion and how not-found errors are recognised.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "library/driver/driver.h"
#include "library/driver/ormdriver/ormdriver.h"
#include "library/driver/ormdriver/sqlbuild.h"
#include "test_records.h"

namespace omnel::ormdriver {
namespace {

using convert::SqlValue;
using driver::FieldOp;
using driver::Group;
using driver::Q;
using driver::Query;
using driver::QueryWhere;
using driver::WhereItemOp;
using testrec::Album;
using testrec::Artist;
using testrec::Track;

constexpr auto Eq = FieldOp::Equal;
constexpr auto Or = WhereItemOp::Or;
// Joins are copied into the SQL as written, and a joined table's columns are accepted only when
// its join is present.
const char* const kAlbumsJoin = "LEFT JOIN albums ON tracks.albumId = albums.id";
const char* const kArtistsJoin = "LEFT JOIN artists ON albums.artistId = artists.id";

// An empty error means the statement was built.
struct Built {
  std::string sql;
  std::vector<SqlValue> args;
  std::string error;
};

// The statement SQLite would run for a query over `T`, or the builder's refusal.
template <class T>
Built Build(const Query& q, SelectOptions opt = {}) {
  // The registry is static, so it persists across all Build calls, and all three records are
  // passed to it before the table for T is taken.
  static Registry registry;
  registry.Get(Artist::Fields());
  registry.Get(Album::Fields());
  registry.Get(Track::Fields());
  const TableInfo& t = registry.Get(T::Fields());
  // Building and expanding are two stages: Expand replaces a list argument with one placeholder
  // per element.
  auto st = BuildSelect(Scope(t, registry, q.Joins()), q, opt);
  if (!st.ok()) return {"", {}, st.error().Text()};
  auto ex = Expand(*st);
  if (!ex.ok()) return {"", {}, ex.error().Text()};
  return {ex->sql, ex->args, ""};
}

// Helpers for writing expected arguments; booleans are expected as the integers 0 and 1.
std::vector<SqlValue> Args(std::initializer_list<SqlValue> v) { return v; }
SqlValue I(int64_t i) { return i; }
SqlValue S(const char* s) { return std::string(s); }

struct SqlCase {
  const char* name;
  Query query;
  std::string sql;
  std::vector<SqlValue> args;
};

TEST(QueryBuilder, SqlOfTrackQueries) {
  std::vector<std::string> nine_ids;
  for (int i = 0; i < 9; ++i) nine_ids.push_back("id" + std::to_string(i));
  // In these cases false binds as 0. An item's Or flag sets the operator placed before that item,
  // and there is no precedence grouping beyond explicit groups. A group flagged Or is joined by OR
  // whatever its first item says. Items with an empty field and empty groups are skipped. An empty
  // IN list becomes (NULL) with no arguments. A LIMIT of -1 is written literally, while other
  // limits and offsets are bound.
  const std::vector<SqlCase> cases = {
      {"every row in the database's order", Q(), "SELECT tracks.* FROM tracks", {}},
      {"AND items in sequence",
       Q().AppendWhere({{"isDeleted", Eq, false}, {"trackNumber", FieldOp::Greater, 0}, {"normalizedName", FieldOp::Like, "beat it"}}),
       "SELECT tracks.* FROM tracks WHERE isDeleted = ? AND trackNumber > ? AND normalizedName LIKE ? ESCAPE '\\'",
       Args({I(0), I(0), S("%beat%it%")})},
      {"filter group over joined names",
       Q().AddJoin(kAlbumsJoin)
           .AddJoin(kArtistsJoin)
           .AppendWhere({"isDeleted", Eq, false})
           .AppendWhere(Group({{"tracks.normalizedName", FieldOp::Like, "x"},
                               {"albums.normalizedName", FieldOp::Like, "x", Or},
                               {"artists.normalizedName", FieldOp::Like, "x", Or}})),
       "SELECT tracks.* FROM tracks LEFT JOIN albums ON tracks.albumId = albums.id LEFT JOIN artists ON "
       "albums.artistId = artists.id WHERE isDeleted = ? AND (tracks.normalizedName LIKE ? ESCAPE '\\' OR "
       "albums.normalizedName LIKE ? ESCAPE '\\' OR artists.normalizedName LIKE ? ESCAPE '\\')",
       Args({I(0), S("%x%"), S("%x%"), S("%x%")})},
      {"A, OR B, AND group of C and OR D",
       Q().AppendWhere({{"name", Eq, "a"},
                        {"localId", Eq, "b", Or},
                        Group({{"discNumber", Eq, 1}, {"trackNumber", Eq, 2, Or}})}),
       "SELECT tracks.* FROM tracks WHERE name = ? OR localId = ? AND (discNumber = ? OR trackNumber = ?)",
       Args({S("a"), S("b"), I(1), I(2)})},
      {"an OR group joins by OR whatever its first item says",
       Q().AppendWhere({{"name", Eq, "a"}, Group({{"discNumber", Eq, 1, Or}, {"trackNumber", Eq, 2}}, Or)}),
       "SELECT tracks.* FROM tracks WHERE name = ? OR (discNumber = ? AND trackNumber = ?)",
       Args({S("a"), I(1), I(2)})},
      {"an empty field without a group adds nothing",
       Q().AppendWhere({{"", Eq, 5}, {"id", Eq, "x"}, Group({})}),
       "SELECT tracks.* FROM tracks WHERE id = ?",
       Args({S("x")})},
      {"IN with an empty list", Q().AppendWhere({"id", FieldOp::In, std::vector<std::string>{}}),
       "SELECT tracks.* FROM tracks WHERE id IN (NULL)", {}},
      {"NOT IN with an empty list", Q().AppendWhere({"id", FieldOp::NotIn, std::vector<std::string>{}}),
       "SELECT tracks.* FROM tracks WHERE id NOT IN (NULL)", {}},
      {"IN with three", Q().AppendWhere({"discNumber", FieldOp::In, std::vector<int>{1, 2, 3}}),
       "SELECT tracks.* FROM tracks WHERE discNumber IN (?,?,?)", Args({I(1), I(2), I(3)})},
      {"IN with nine fills a bucket of sixteen with the last id",
       Q().AppendWhere({"id", FieldOp::In, nine_ids}),
       "SELECT tracks.* FROM tracks WHERE id IN (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
       [&] {
         std::vector<SqlValue> v;
         // min(i, 8) repeats "id8" in slots 9 to 15, so nine values fill the sixteen-slot bucket.
         for (int i = 0; i < 16; ++i) v.push_back("id" + std::to_string(std::min(i, 8)));
         return v;
       }()},
      {"orders, limit and offset",
       Q().AddJoin(kAlbumsJoin)
           .AppendOrder("albums.normalizedName desc")
           .AppendOrder("tracks.discNumber")
           .SetLimit(10)
           .SetOffset(20),
       "SELECT tracks.* FROM tracks LEFT JOIN albums ON tracks.albumId = albums.id ORDER BY albums.normalizedName "
       "desc, tracks.discNumber LIMIT ? OFFSET ?",
       Args({I(10), I(20)})},
      {"offset without a limit", Q().SetOffset(5).SetLimit(-1), "SELECT tracks.* FROM tracks LIMIT -1 OFFSET ?",
       Args({I(5)})},
      {"selects with their arguments",
       Q().AddSelect("tracks.*").AddSelect("? AS tag", {"t"}).AppendWhere({"id", Eq, "x"}),
       "SELECT tracks.*, ? AS tag FROM tracks WHERE id = ?", Args({S("t"), S("x")})},
      {"omitted columns leave the select",
       Q().AddOmit("localId").AddOmit("fileItemId").AddOmit("startPosition").AddOmit("discNumber")
           .AddOmit("trackNumber").AddOmit("dateAdded").AddOmit("lastModified").AddOmit("name").AddOmit("normalizedName"),
       "SELECT tracks.\"id\", tracks.\"albumId\", tracks.\"isDeleted\" FROM tracks", {}},
  };
  for (const auto& c : cases) {
    // Names the failing case in the test output.
    SCOPED_TRACE(c.name);
    const Built b = Build<Track>(c.query);
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.sql, c.sql);
    EXPECT_EQ(b.args, c.args);
  }
}

// A count keeps the joins and WHERE arguments but drops ORDER BY, LIMIT and OFFSET and their bound
// values.
TEST(QueryBuilder, CountLeavesOrderAndPagingOut) {
  const Built b = Build<Track>(
      Q().AddJoin(kAlbumsJoin).AppendWhere({"albums.isDeleted", Eq, false}).AppendOrder("name").SetLimit(3).SetOffset(4),
      SelectOptions{.count = true});
  EXPECT_EQ(b.sql,
            "SELECT count(*) FROM tracks LEFT JOIN albums ON tracks.albumId = albums.id WHERE albums.isDeleted = ?");
  EXPECT_EQ(b.args, Args({I(0)}));
}

// An order must be a known column, optionally followed by asc or desc in either case. A qualified
// name needs its table joined, and an operator that takes one value refuses a list.
TEST(QueryBuilder, RefusesNamesThatAreNoKnownColumn) {
  const std::vector<std::pair<const char*, Query>> cases = {
      {"order with SQL after the name", Q().AppendOrder("name; DROP TABLE tracks")},
      {"order on an unknown column", Q().AppendOrder("nope desc")},
      {"order with an unknown direction", Q().AppendOrder("name sideways")},
      {"order on a table not joined", Q().AppendOrder("albums.normalizedName")},
      {"field of a table not joined", Q().AppendWhere({"albums.normalizedName", Eq, "x"})},
      {"field that is an expression", Q().AppendWhere({"1=1 OR name", Eq, "x"})},
      {"field that is no column (userId is stored nowhere)", Q().AppendWhere({"userId", Eq, "x"})},
      {"field inside a group", Q().AppendWhere(Group({{"name) OR (1", Eq, 1}}))},
      {"list for a one-value operator", Q().AppendWhere({"id", Eq, std::vector<std::string>{"a", "b"}})},
      {"omitted column that does not exist", Q().AddOmit("nope")},
  };
  for (const auto& [name, q] : cases) {
    SCOPED_TRACE(name);
    EXPECT_NE(Build<Track>(q).error, "");
  }
  // The same names are accepted where they are columns.
  EXPECT_EQ(Build<Track>(Q().AppendOrder("name DESC").AppendOrder("tracks.name asc")).error, "");
  EXPECT_EQ(Build<Artist>(Q().AppendWhere({"artists.normalizedName", Eq, "x"})).error, "");
}

// LikePattern wraps the text in %, turns each space into %, and puts a backslash before %, _ and
// backslash itself, matching ESCAPE '\\'. For example "100%" gives "%100\%%", and "" gives "%%".
TEST(QueryBuilder, LikeTreatsPercentAndUnderscoreAsText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b", "%a%b%"},
      {"100%", "%100\\%%"},
      {"a_b", "%a\\_b%"},
      {"back\\slash", "%back\\\\slash%"},
      {"", "%%"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LikePattern(in), want) << in;
  // A value that is not text is bound unchanged.
  EXPECT_EQ(Build<Track>(Q().AppendWhere({"discNumber", FieldOp::Like, 7})).args, Args({I(7)}));
}

// A type that has ToSqlValue is bound through that value.
struct FakeId {
  std::string hex;
  SqlValue ToSqlValue() const { return hex; }
};

// A 12-byte array binds as 24 hex digits, two per byte. An empty optional binds as a null
// SqlValue, and lists convert element by element.
TEST(QueryBuilder, ValuesTakeTheirDatabaseForm) {
  EXPECT_EQ(driver::Value(false).Scalar(), I(0));
  EXPECT_EQ(driver::Value(true).Scalar(), I(1));
  EXPECT_EQ(driver::Value(FakeId{"00ff"}).Scalar(), S("00ff"));
  EXPECT_EQ(driver::Value(FakeId{""}).Scalar(), S(""));
  std::array<uint8_t, 12> raw{};
  raw[0] = 0xab;
  raw[11] = 0x01;
  EXPECT_EQ(driver::Value(raw).Scalar(), S("ab0000000000000000000001"));
  EXPECT_EQ(driver::Value(std::optional<bool>()).Scalar(), SqlValue());
  const driver::Value mixed(std::vector<driver::Value>{true, "x", FakeId{"01"}, 2.5});
  EXPECT_EQ(mixed.List(), Args({I(1), S("x"), S("01"), SqlValue(2.5)}));
  const driver::Value typed(std::vector<FakeId>{{"a"}, {"b"}});
  EXPECT_EQ(typed.List(), Args({S("a"), S("b")}));
}

// Changes to the copy leave the base's where items, order, limit and omits as they were. A new
// query starts with limit and offset 0.
TEST(QueryBuilder, CopyIsIndependent) {
  Query base = Q().AppendWhere({"isDeleted", Eq, false}).AppendOrder("name").AddJoin(kAlbumsJoin).SetLimit(5);
  Query copy = base.Copy();
  copy.AppendWhere({"name", Eq, "x"}).AppendOrder("id").SetLimit(7).AddOmit("localId");
  ASSERT_EQ(base.Where().size(), 1u);
  EXPECT_EQ(base.Where()[0].Field, "isDeleted");
  EXPECT_EQ(base.Order(), std::vector<std::string>{"name"});
  EXPECT_EQ(base.Limit(), 5);
  EXPECT_TRUE(base.Omit().empty());
  EXPECT_EQ(copy.Where().size(), 2u);
  EXPECT_EQ(copy.Joins().size(), 1u);
  EXPECT_EQ(driver::NewQuery().Limit(), 0);
  EXPECT_EQ(driver::NewQuery().Offset(), 0);
}

// For every n from 0 to 20000 the bucket is at least n, and there are at most 24 distinct sizes.
TEST(QueryBuilder, ListBucketsStayFew) {
  std::set<size_t> shapes;
  for (size_t n = 0; n <= 20000; ++n) {
    const size_t b = ListBucket(n);
    EXPECT_GE(b, n);
    shapes.insert(b);
  }
  EXPECT_LE(shapes.size(), 24u);  // 0 to 8, then 16, 32, ... 32768
}

// A '?' inside single quotes is text and not a placeholder. Expanding fails when there are more or
// fewer arguments than placeholders.
TEST(QueryBuilder, RawPlaceholdersInQuotesAreText) {
  auto ex = Expand(Statement{"SELECT '?' AS q, id FROM tracks WHERE id IN (?) AND name = ?",
                             {std::vector<std::string>{"a", "b"}, "n"}});
  ASSERT_TRUE(ex.ok()) << ex.error().Text();
  EXPECT_EQ(ex->sql, "SELECT '?' AS q, id FROM tracks WHERE id IN (?,?) AND name = ?");
  EXPECT_EQ(ex->args, Args({S("a"), S("b"), S("n")}));
  EXPECT_FALSE(Expand(Statement{"SELECT ?", {}}).ok());
  EXPECT_FALSE(Expand(Statement{"SELECT 1", {1}}).ok());
}

// Only the very error from NewErrNotFound counts. A wrapped copy, or a new error with the same
// text and kind, is not recognised. The driver from opening a path that does not exist still
// serves these calls.
TEST(NotFound, OnlyTheVeryValueCounts) {
  auto d = Open("/nonexistent/never-opened");
  const util::Error nf = d->NewErrNotFound();
  EXPECT_TRUE(d->IsNotFoundErr(nf));
  EXPECT_TRUE(d->IsNotFoundErr(d->NewErrNotFound()));
  EXPECT_FALSE(d->IsNotFoundErr(util::Error::Wrap("could not find", nf)));
  EXPECT_FALSE(d->IsNotFoundErr(util::Error(nf.Text(), util::ErrorKind::NotFound)));
  EXPECT_FALSE(d->IsNotFoundErr(util::Error("other")));
  EXPECT_FALSE(d->IsNotFoundErr(util::Error()));
}

}  // namespace
}  // namespace omnel::ormdriver
