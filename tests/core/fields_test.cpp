/*
 * Checks the field tables that map a struct's members to JSON keys and database columns. The tests
 * cover JSON output in table order, loose decoding, column round trips and masking of secret
 * fields. Each test struct exposes a static FieldTable built on first call. Each Field entry takes
 * the member pointer, a name, a JSON key, an optional column and flags such as kPrimaryKey,
 * kOmitEmpty and kSecret.
 */
#include <gtest/gtest.h>

#include "core/convert/fields.h"

namespace omnel::convert {
namespace {

struct Inner {
  std::string label;
  static const FieldTable& Fields() {
    static const FieldTable t{"Inner", "", {Field<&Inner::label>("Label", "label")}};
    return t;
  }
};

// Holds one member of each kind the conversions handle, including a nested struct that has its own
// table.
struct Sample {
  int64_t limit = 0;
  uint32_t count = 0;
  bool downloaded = false;
  double duration = 0;
  std::string name;
  std::optional<bool> flag;
  std::vector<std::string> tags;
  std::map<std::string, int> counts;
  Inner inner;
  std::string secret;
  static const FieldTable& Fields() {
    static const FieldTable t{"Sample",
                              "samples",
                              {
                                  Field<&Sample::limit>("Limit", "limit", "limit"),
                                  Field<&Sample::count>("Count", "count", "count"),
                                  Field<&Sample::downloaded>("Downloaded", "downloaded", "downloaded"),
                                  Field<&Sample::duration>("Duration", "duration", "duration"),
                                  Field<&Sample::name>("Name", "name", "name", kPrimaryKey),
                                  Field<&Sample::flag>("Flag", "flag", "flag"),
                                  Field<&Sample::tags>("Tags", "tags", "tags", kOmitEmpty),
                                  Field<&Sample::counts>("Counts", "counts"),
                                  Field<&Sample::inner>("Inner", "inner"),
                                  Field<&Sample::secret>("Secret", "secret", "", kSecret),
                              }};
    return t;
  }
};

// The expected text shows tags dropped because it is empty and marked kOmitEmpty, and the empty
// optional written as null. It also shows the NaN duration written as 0 and secret written out
// unmasked by ToJson.
TEST(Fields, JsonInFieldOrderWithOmittedAndNullValues) {
  Sample s;
  s.name = "x";
  s.duration = std::nan("");
  auto text = util::DumpJson(ToJson(s));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"limit":0,"count":0,"downloaded":false,"duration":0,"name":"x","flag":null,"counts":{},)"
            R"("inner":{"label":""},"secret":""})");
}

// Keys match regardless of case ("LIMIT", "Inner"), and text is parsed into numbers and bools. A
// single string fills a one-item list, and the number 7 becomes the text "7".
TEST(Fields, DecodeLooseValuesWithKeysInAnyCase) {
  Sample s;
  auto err = Decode(Json::parse(R"({"LIMIT":"50","downloaded":"true","tags":"one","Inner":{"label":7}})"), s);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(s.limit, 50);
  EXPECT_TRUE(s.downloaded);
  ASSERT_EQ(s.tags.size(), 1u);
  EXPECT_EQ(s.inner.label, "7");
}

// All three members fail: -1 for an unsigned, 1e300 beyond int64, and "maybe" as a bool. The error
// names each one instead of stopping at the first.
TEST(Fields, DecodeReportsEveryFailingField) {
  Sample s;
  auto err = Decode(Json::parse(R"({"count":-1,"limit":1e300,"downloaded":"maybe"})"), s);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("3 error(s)"), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("'count'"), std::string::npos);
  EXPECT_NE(err.Text().find("'limit'"), std::string::npos);
}

TEST(Fields, ColumnsRoundTrip) {
  Sample s;
  s.limit = -3;
  s.flag = true;
  Sample back;
  // Copies every listed column through its SqlValue; SetColumn returns an error that is empty on
  // success.
  for (const FieldDef* f : Sample::Fields().Columns()) ASSERT_FALSE(SetColumn(*f, &back, ColumnValue(*f, &s)));
  EXPECT_EQ(back.limit, -3);
  EXPECT_EQ(back.flag, std::optional<bool>(true));
  // A default SqlValue acts as SQL NULL and empties the optional.
  ASSERT_FALSE(SetColumn(*Sample::Fields().ByColumn("flag"), &back, SqlValue{}));
  EXPECT_FALSE(back.flag.has_value());
}

TEST(Fields, MaskSecrets) {
  Sample s;
  s.secret = "token";
  // Works on the JSON rather than the struct; only the kSecret member's value is replaced.
  Json masked = MaskSecrets(Sample::Fields(), ToJson(s));
  EXPECT_EQ(masked["secret"], "***");
}

}  // namespace
}  // namespace omnel::convert
