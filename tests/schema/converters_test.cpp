/*
 * Tests the schema converters that turn JSON text into ObjectId and JSON booleans into
 * ConvertibleBoolean. Each converter must match only its own pair of target type and JSON kind.
 * Decoding a record of optional fields must accept valid values, clear fields on null, and report
 * bad hex or a wrong JSON kind. The suite registers the converters once before any test runs.
 */
#include <gtest/gtest.h>

#include "schema/cbool/cbool.h"
#include "schema/converters.h"
#include "schema/objectid/objectid.h"

namespace omnel {
namespace {

using cbool::ConvertibleBoolean;
using objectid::ObjectId;

// Both fields are optional and have no column string, so the record exists only for decoding
// parameters.
struct Params {
  std::optional<ObjectId> id;
  std::optional<ConvertibleBoolean> flag;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{"Params",
                                       "",
                                       {convert::Field<&Params::id>("Id", "id"),
                                        convert::Field<&Params::flag>("Flag", "flag")}};
    return t;
  }
};

class Converters : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. FindConverter and Decode both depend on the
  // converters being registered.
  static void SetUpTestSuite() { schema::RegisterConverters(); }
};

TEST_F(Converters, MatchOnlyTheirPair) {
  schema::stringToObjectIdConverter s;
  schema::boolToCBoolConverter b;
  EXPECT_TRUE(s.Match(typeid(ObjectId), Json::value_t::string));
  EXPECT_FALSE(s.Match(typeid(ObjectId), Json::value_t::boolean));
  EXPECT_FALSE(s.Match(typeid(ConvertibleBoolean), Json::value_t::string));
  EXPECT_TRUE(b.Match(typeid(ConvertibleBoolean), Json::value_t::boolean));
  EXPECT_FALSE(b.Match(typeid(ConvertibleBoolean), Json::value_t::string));
  EXPECT_FALSE(b.Match(typeid(ObjectId), Json::value_t::boolean));
  // The string converter is found first for text.
  EXPECT_EQ(convert::FindConverter(typeid(ObjectId), Json::value_t::string)->TypeName(), "stringToObjectIdConverter");
}

TEST_F(Converters, DecodeParameters) {
  struct Case {
    const char* params;
    std::optional<std::string> id;  // expected Hex, nullopt: absent
    std::optional<bool> flag;
    std::string error;  // a part of the error text; empty: success
  };
  // The second case uses key ID and uppercase hex, yet expects a match with lowercase hex output.
  // A 23-digit id fails the length check, and a wrong JSON kind names the key in quotes.
  const Case cases[] = {
      {R"({"id":"5f0a1b2c3d4e5f6071829304","flag":true})", "5f0a1b2c3d4e5f6071829304", true, ""},
      {R"({"ID":"5F0A1B2C3D4E5F6071829304","flag":false})", "5f0a1b2c3d4e5f6071829304", false, ""},
      {R"({"id":null,"flag":null})", std::nullopt, std::nullopt, ""},
      {R"({"id":"5f0a1b2c3d4e5f607182930"})", std::nullopt, std::nullopt,
       "the provided hex string is not a valid ObjectID"},
      {R"({"id":"5f0a1b2c3d4e5f607182930x"})", std::nullopt, std::nullopt, "invalid hexadecimal digit 'x'"},
      {R"({"flag":"true"})", std::nullopt, std::nullopt, "'flag'"},
      {R"({"id":true})", std::nullopt, std::nullopt, "'id'"},
  };
  for (const auto& c : cases) {
    Params p;
    // Both fields are preset, so a successful null case proves the decoder cleared them.
    p.id = ObjectId::New();  // null must clear it
    p.flag = ConvertibleBoolean(true);
    auto err = convert::Decode(Json::parse(c.params), p);
    if (!c.error.empty()) {
      ASSERT_TRUE(err) << c.params;
      EXPECT_NE(err.Text().find(c.error), std::string::npos) << err.Text();
      continue;
    }
    ASSERT_FALSE(err) << c.params << ": " << err.Text();
    // Maps each optional to its plain value so that absent and present compare in one step.
    EXPECT_EQ(p.id ? std::optional(p.id->Hex()) : std::nullopt, c.id) << c.params;
    EXPECT_EQ(p.flag ? std::optional(p.flag->GetV()) : std::nullopt, c.flag) << c.params;
  }
}

}  // namespace
}  // namespace omnel
