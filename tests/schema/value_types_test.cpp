/*
 * Checks the value types' conversion rules: ObjectId hex parsing, its JSON and SQL round trips,
 * its generator's byte layout and uniqueness across threads, ConvertibleBoolean's JSON token and
 * SQL integer rules, and the millisecond clock helper. Most tests loop over a table of cases and
 * assert either a result or the exact error text, so rewording an error message breaks them. The
 * tests that call NewValue draw from one generator, whose counter advances across calls.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "schema/cbool/cbool.h"
#include "schema/objectid/objectid.h"
#include "schema/ptypes/ptypes.h"

namespace omnel {
namespace {

using cbool::ConvertibleBoolean;
using convert::SqlValue;
using objectid::ObjectId;

// Each int is narrowed to uint8_t by the vector's range constructor, so {0xab, 0xcd} gives two
// bytes.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

TEST(ObjectIDFromHex, Cases) {
  struct Case {
    std::string text;
    std::string hex;    // expected Hex, when it succeeds
    std::string error;  // expected error text, when it fails
  };
  // A valid id needs exactly 24 hex digits (12 bytes): 23, 25 and 0 characters get the length
  // message, while the 'g' case has the right length and reaches the digit check; upper-case input
  // comes back lower-case.
  const Case cases[] = {
      {"5F0A1B2C3D4E5F6071829304", "5f0a1b2c3d4e5f6071829304", ""},
      {"000000000000000000000000", "000000000000000000000000", ""},
      {"5f0a1b2c3d4e5f607182930", "", "the provided hex string is not a valid ObjectID"},
      {"5f0a1b2c3d4e5f60718293041", "", "the provided hex string is not a valid ObjectID"},
      {"", "", "the provided hex string is not a valid ObjectID"},
      {"5f0a1b2c3d4e5f607182930g", "", "invalid hexadecimal digit 'g'"},
  };
  for (const auto& c : cases) {
    auto r = ptypes::ObjectIDFromHex(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Text();
      EXPECT_EQ(r->Hex(), c.hex);
      // Value hands the id to SQL as its lower-case hex text.
      EXPECT_EQ(r->Value(), SqlValue(c.hex));
      EXPECT_EQ(r->GetId().size(), 12u);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

// A false return means success: doubled quotes are stripped, odd length or bad digits return an
// error and keep the earlier bytes, and an empty string clears the id.
TEST(ObjectId, UnmarshalJSONStripsQuotesAndKeepsValueOnFailure) {
  ObjectId id(Bytes({1, 2}));
  ASSERT_FALSE(id.UnmarshalJSON(R"(""abcd"")"));
  EXPECT_EQ(id.GetId(), Bytes({0xab, 0xcd}));
  EXPECT_TRUE(id.UnmarshalJSON(R"("abc")"));
  EXPECT_EQ(id.GetId(), Bytes({0xab, 0xcd}));
  EXPECT_TRUE(id.UnmarshalJSON(R"("zz")"));
  EXPECT_EQ(id.GetId(), Bytes({0xab, 0xcd}));
  ASSERT_FALSE(id.UnmarshalJSON(R"("")"));
  EXPECT_TRUE(id.GetId().empty());
  ASSERT_FALSE(id.UnmarshalJSON(R"("ABCDEF")"));
  EXPECT_EQ(id.MarshalJSON(), R"("abcdef")");
}

// Copy pads a short id with zeros to 12 bytes, and Equal compares raw bytes, so the padded copy no
// longer equals its 2-byte source.
TEST(ObjectId, CopyOidAndEqual) {
  const ObjectId shortId(Bytes({0xaa, 0xbb}));
  const ObjectId copy = shortId.Copy();
  ASSERT_EQ(copy.GetId().size(), 12u);
  EXPECT_EQ(copy.Hex(), "aabb00000000000000000000");
  EXPECT_FALSE(copy.Equal(shortId));
  EXPECT_TRUE(shortId.Equal(ObjectId(Bytes({0xaa, 0xbb}))));

  std::vector<uint8_t> long_bytes(14, 0x11);
  // OID keeps only the first 12 of the 14 bytes.
  EXPECT_EQ(objectid::Hex(ObjectId(long_bytes).OID()), "111111111111111111111111");
  // An absent id maps to the zero value, empty hex and a 12-byte zero copy.
  EXPECT_EQ(objectid::OID(std::nullopt), objectid::ObjectIdValue{});
  EXPECT_EQ(objectid::Hex(std::optional<ObjectId>()), "");
  EXPECT_EQ(objectid::Copy(std::nullopt).GetId(), std::vector<uint8_t>(12, 0));
}

TEST(ObjectId, ScanAcceptsOnlyText) {
  ObjectId id;
  EXPECT_FALSE(id.Scan(SqlValue(std::string("0102"))));
  EXPECT_EQ(id.GetId(), Bytes({1, 2}));
  // A bad digit leaves the bytes decoded before it.
  EXPECT_TRUE(id.Scan(SqlValue(std::string("0a0bzz"))));
  EXPECT_EQ(id.GetId(), Bytes({0x0a, 0x0b}));
  // Non-text values are refused, and the error names the SQL type it got.
  auto err = id.Scan(SqlValue{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "can't scan NULL type into *ObjectId type");
  EXPECT_EQ(id.Scan(SqlValue(int64_t{5})).Text(), "can't scan integer type into *ObjectId type");
}

TEST(ObjectId, NewIdentifiersShareProcessBytesAndCount) {
  const auto a = ObjectId::NewValue();
  const auto b = ObjectId::NewValue();
  // Bytes 4 to 8 match between calls; bytes 9 to 11 hold a big-endian 24-bit counter that grows by
  // one, so 0xFFFFFF is followed by 0 through the mask.
  EXPECT_TRUE(std::equal(a.begin() + 4, a.begin() + 9, b.begin() + 4));
  const uint32_t ca = a[9] << 16 | a[10] << 8 | a[11];
  const uint32_t cb = b[9] << 16 | b[10] << 8 | b[11];
  EXPECT_EQ(cb, (ca + 1) & 0xFFFFFF);
  const uint32_t secs = static_cast<uint32_t>(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3];
  const auto now = static_cast<uint32_t>(helpers::MillisecondsNow() / 1000);
  // Unsigned subtraction allows up to 2 seconds of lag; a timestamp ahead of now wraps to a huge
  // value and fails.
  EXPECT_LE(now - secs, 2u);
}

TEST(ObjectId, NewIdentifiersAreUniqueAcrossThreads) {
  std::vector<std::vector<objectid::ObjectIdValue>> made(4);
  std::vector<std::thread> threads;
  for (auto& m : made)
    threads.emplace_back([&m] {
      // Each thread fills only its own vector, so the test needs no lock.
      for (int i = 0; i < 2000; ++i) m.push_back(ObjectId::NewValue());
    });
  for (auto& t : threads) t.join();
  std::set<objectid::ObjectIdValue> all;
  for (const auto& m : made) all.insert(m.begin(), m.end());
  // 4 threads times 2000 ids is 8000, so the set only reaches that size if no id repeats.
  EXPECT_EQ(all.size(), 8000u);
}

TEST(ConvertibleBoolean, UnmarshalJSONTokens) {
  struct Case {
    std::string token;
    std::optional<bool> want;  // nullopt: fails
  };
  const Case cases[] = {
      {"1", true},      {"TRUE", true},     {"yes", true},       {"Y", true},       {"true", true},
      {"0", false},     {"false", false},   {"n", false},        {"NO", false},     {"2", std::nullopt},
      {"1.0", std::nullopt}, {R"("true")", std::nullopt}, {"", std::nullopt}, {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // The value starts opposite to the expected one, so a success that writes nothing fails;
    // failing cases start true.
    ConvertibleBoolean b(!c.want.value_or(false));
    auto err = b.UnmarshalJSON(c.token);
    if (c.want) {
      ASSERT_FALSE(err) << c.token;
      EXPECT_EQ(b.GetV(), *c.want) << c.token;
    } else {
      ASSERT_TRUE(err) << c.token;
      EXPECT_EQ(err.Text(), "boolean unmarshal error: invalid input (" + c.token + ")");
    }
  }
}

TEST(ConvertibleBoolean, FromJsonValueSeesTheToken) {
  ConvertibleBoolean b;
  // A JSON number 1 is accepted, but a JSON string keeps its quotes in the token and is rejected.
  EXPECT_FALSE(b.FromJsonValue(Json(1)));
  EXPECT_TRUE(b.GetV());
  EXPECT_EQ(b.FromJsonValue(Json("true")).Text(), R"(boolean unmarshal error: invalid input ("true"))");
  EXPECT_EQ(ConvertibleBoolean(true).MarshalJSON(), "true");
  EXPECT_EQ(ConvertibleBoolean().MarshalJSON(), "false");
}

TEST(ConvertibleBoolean, ScanOnlyIntegers) {
  struct Case {
    SqlValue value;
    bool want;
    std::string error;
  };
  const Case cases[] = {
      {SqlValue(int64_t{1}), true, ""},
      {SqlValue(int64_t{2}), false, ""},
      {SqlValue(int64_t{0}), false, ""},
      {SqlValue{}, false, "can't scan NULL type into *ConvertibleBoolean type"},
      {SqlValue(std::string("1")), false, "can't scan text type into *ConvertibleBoolean type"},
      {SqlValue(1.0), false, "can't scan real type into *ConvertibleBoolean type"},
  };
  for (const auto& c : cases) {
    // Starting true shows that Scan overwrites: only integer 1 gives true, and failed scans leave
    // false.
    ConvertibleBoolean b(true);
    auto err = b.Scan(c.value);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(b.GetV(), c.want);
  }
  EXPECT_EQ(ConvertibleBoolean(true).Value(), SqlValue(int64_t{1}));
}

TEST(MillisecondsNow, FollowsTheClock) {
  const int64_t a = helpers::MillisecondsNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t b = helpers::MillisecondsNow();
  // sleep_for waits at least 50 ms, and the second check ties the helper to system_clock epoch
  // milliseconds within one second.
  EXPECT_GE(b - a, 50);
  const int64_t sys = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_LE(sys - b, 1000);
}

}  // namespace
}  // namespace omnel
