// Loose conversion of command parameters: one row per (target kind, source value).
#include <gtest/gtest.h>

#include <cmath>

#include "core/convert/fields.h"

namespace omnel::convert {
namespace {

// A record type used as a field. Its FieldTable lists the members Decode and ToJson reach, and the
// rec rows show it being filled key by key.
struct Nested {
  bool enabled = false;
  std::vector<std::string> folders;
  // Built on the first call and shared by later calls.
  static const FieldTable& Fields() {
    static const FieldTable t{"Nested", "",
                              {Field<&Nested::enabled>("Enabled", "enabled"),
                               Field<&Nested::folders>("Folders", "folders")}};
    return t;
  }
};

// A value type of the test's own, filled only through its converter (the way identifiers are).
struct Code {
  static constexpr const char* kTypeName = "Code";
  std::string text;
  // The "code:" prefix shows in the rows which values passed through this type, e.g. "abc" reads
  // back as "code:abc".
  Json ToJsonValue() const { return "code:" + text; }
  util::Error FromJsonValue(const Json& j) {
    text = j.get<std::string>();
    return {};
  }
  SqlValue ToSqlValue() const { return text; }
  util::Error FromSqlValue(const SqlValue&) { return {}; }
};

// Accepts only strings of exactly three characters. "abcd" fails with its message, and a number
// such as 5 is not matched, so that field fails.
class CodeConverter : public Converter {
 public:
  util::Result<std::any> Convert(const Json& value) const override {
    const std::string s = value.get<std::string>();
    if (s.size() != 3) return util::Error("a code has three letters");
    return std::any(Code{s});
  }
  // Match decides whether FindConverter offers this converter for a given target type and JSON
  // source kind.
  bool Match(std::type_index target, Json::value_t source) const override {
    return target == typeid(Code) && source == Json::value_t::string;
  }
  // Register keeps one converter per TypeName, as RegisterKeepsTheFirstConverterOfAName shows.
  std::string TypeName() const override { return "Code"; }
};

// Fields start away from their zero values so that "left unchanged" shows.
struct Target {
  // Numbers are true unless they are zero: 2 and -0.5 give true, 0.0 gives false. Strings must be
  // 1, t, T, TRUE, true, True or their false forms, and "" gives false. "tRUE" or "yes" fail, and
  // null keeps the value.
  bool b = true;
  // Numbers are truncated toward zero (2.9 gives 2), and true and false give 1 and 0. Strings take
  // a 0x, 0b or 0o prefix, or a leading 0 for octal, so "017" gives 15 but "08" fails. "" gives 0,
  // while spaces, underscores or decimals fail.
  int64_t i64 = 7;
  // Range is checked per type: 127 and -128 fit, 128 and "-129" fail, just as 9.3e18 fails for
  // i64.
  int8_t i8 = 7;
  // -0.5 truncates to 0 and fits, while -1 fails. 4294967296 is one past the range.
  uint32_t u32 = 7;
  uint64_t u64 = 7;
  // Strings parse as decimals with exponents, and "" gives 0. "nan", "inf", "0x10", padded text
  // and the overflowing "1e999" fail.
  double f64 = 7;
  // 1e300 fails because it does not fit a float.
  float f32 = 7;
  // true and false become "1" and "0", and numbers are written without an exponent (2.5e-7 gives
  // "0.00000025"). An array of byte values spells text: [104, 105] gives "hi", while 256 fails.
  std::string s = "keep";
  // A single value becomes a one-element list, so 5 or "5" gives [5], and {} gives an empty list.
  // Elements convert loosely, so one "x" fails the whole field.
  std::vector<int> list{7};
  // An object converts each value, so 2.5 becomes 2. An array of objects is merged, and any other
  // element fails.
  std::map<std::string, int> map{{"k", 7}};
  // Keys match member names regardless of case, so ENABLED sets enabled. Absent members keep their
  // value, and unknown keys are ignored.
  Nested rec{true, {"/keep"}};
  // Null empties it; any other value converts as an int would.
  std::optional<int> ref = 7;
  // Kept as given, null included.
  Json any = "keep";
  // Starts as "old" so the null row reads back "code:old".
  Code code{"old"};
  // Empty, so null reads back as null and "xyz" fills it through the converter.
  std::optional<Code> code_ref;
  static const FieldTable& Fields() {
    static const FieldTable t{"Target",
                              "",
                              {
                                  Field<&Target::b>("B", "b"),
                                  Field<&Target::i64>("I64", "i64"),
                                  Field<&Target::i8>("I8", "i8"),
                                  Field<&Target::u32>("U32", "u32"),
                                  Field<&Target::u64>("U64", "u64"),
                                  Field<&Target::f64>("F64", "f64"),
                                  Field<&Target::f32>("F32", "f32"),
                                  Field<&Target::s>("S", "s"),
                                  Field<&Target::list>("List", "list"),
                                  Field<&Target::map>("Map", "map"),
                                  Field<&Target::rec>("Rec", "rec"),
                                  Field<&Target::ref>("Ref", "ref"),
                                  Field<&Target::any>("Any", "any"),
                                  Field<&Target::code>("Code", "code"),
                                  Field<&Target::code_ref>("CodeRef", "codeRef"),
                              }};
    return t;
  }
};

struct Row {
  const char* field;   // JSON key of the target field
  const char* source;  // the parameter's value, as JSON
  const char* want;    // the field's JSON form afterwards; nullptr: the field fails
};

// clang-format off
const Row kRows[] = {
    // boolean
    {"b", "false", "false"},
    {"b", "0", "false"},
    {"b", "2", "true"},
    {"b", "-0.5", "true"},
    {"b", "0.0", "false"},
    {"b", "\"1\"", "true"}, {"b", "\"t\"", "true"}, {"b", "\"T\"", "true"},
    {"b", "\"TRUE\"", "true"}, {"b", "\"true\"", "true"}, {"b", "\"True\"", "true"},
    {"b", "\"0\"", "false"}, {"b", "\"f\"", "false"}, {"b", "\"F\"", "false"},
    {"b", "\"FALSE\"", "false"}, {"b", "\"false\"", "false"}, {"b", "\"False\"", "false"},
    {"b", "\"\"", "false"},
    {"b", "\"yes\"", nullptr},
    {"b", "\"tRUE\"", nullptr},
    {"b", "[]", nullptr},
    {"b", "{}", nullptr},
    {"b", "null", "true"},  // null leaves a plain field unchanged
    // signed integer
    {"i64", "42", "42"},
    {"i64", "-42", "-42"},
    {"i64", "2.9", "2"},
    {"i64", "-2.9", "-2"},
    {"i64", "5e8", "500000000"},
    {"i64", "true", "1"},
    {"i64", "false", "0"},
    {"i64", "\"50\"", "50"},
    {"i64", "\"-50\"", "-50"},
    {"i64", "\"+50\"", "50"},
    {"i64", "\"0x1F\"", "31"},
    {"i64", "\"0b101\"", "5"},
    {"i64", "\"0o17\"", "15"},
    {"i64", "\"017\"", "15"},
    {"i64", "\"0\"", "0"},
    {"i64", "\"\"", "0"},
    {"i64", "\"08\"", nullptr},
    {"i64", "\"0x\"", nullptr},
    {"i64", "\"1_000\"", nullptr},
    {"i64", "\"1.5\"", nullptr},
    {"i64", "\" 5\"", nullptr},
    {"i64", "\"abc\"", nullptr},
    {"i64", "\"9223372036854775807\"", "9223372036854775807"},
    {"i64", "\"9223372036854775808\"", nullptr},
    {"i64", "\"-9223372036854775808\"", "-9223372036854775808"},
    {"i64", "\"99999999999999999999999999999999999999999\"", nullptr},
    {"i64", "1e300", nullptr},
    {"i64", "-1e300", nullptr},
    {"i64", "9.3e18", nullptr},
    {"i64", "[1]", nullptr},
    {"i64", "null", "7"},
    {"i8", "127", "127"},
    {"i8", "128", nullptr},
    {"i8", "-128", "-128"},
    {"i8", "\"-129\"", nullptr},
    // unsigned integer
    {"u32", "4294967295", "4294967295"},
    {"u32", "4294967296", nullptr},
    {"u32", "-1", nullptr},
    {"u32", "-0.5", "0"},
    {"u32", "\"-1\"", nullptr},
    {"u32", "1e300", nullptr},
    {"u64", "18446744073709551615", "18446744073709551615"},
    {"u64", "\"18446744073709551615\"", "18446744073709551615"},
    {"u64", "\"18446744073709551616\"", nullptr},
    {"u64", "\"0xffffffffffffffff\"", "18446744073709551615"},
    // floating-point number
    {"f64", "0.25", "0.25"},
    {"f64", "3", "3"},
    {"f64", "true", "1"},
    {"f64", "\"0.25\"", "0.25"},
    {"f64", "\"-1.5e3\"", "-1500"},
    {"f64", "\"\"", "0"},
    {"f64", "\"1e999\"", nullptr},
    {"f64", "\"nan\"", nullptr},
    {"f64", "\"inf\"", nullptr},
    {"f64", "\"0x10\"", nullptr},
    {"f64", "\" 1\"", nullptr},
    {"f64", "\"1.2.3\"", nullptr},
    {"f64", "{}", nullptr},
    {"f32", "1e300", nullptr},
    {"f32", "0.5", "0.5"},
    // text
    {"s", "\"x\"", "\"x\""},
    {"s", "true", "\"1\""},
    {"s", "false", "\"0\""},
    {"s", "12", "\"12\""},
    {"s", "-12", "\"-12\""},
    {"s", "0.1", "\"0.1\""},
    {"s", "2.5e-7", "\"0.00000025\""},
    {"s", "1e21", "\"1000000000000000000000\""},
    {"s", "[104, 105]", "\"hi\""},
    {"s", "[256]", nullptr},
    {"s", "[\"a\"]", nullptr},
    {"s", "{}", nullptr},
    {"s", "null", "\"keep\""},
    // list
    {"list", "[1, \"2\", true]", "[1,2,1]"},
    {"list", "5", "[5]"},
    {"list", "\"5\"", "[5]"},
    {"list", "{}", "[]"},
    {"list", "[]", "[]"},
    {"list", "[1, \"x\"]", nullptr},
    {"list", "{\"a\": 1}", nullptr},
    {"list", "null", "[7]"},
    // map
    {"map", "{\"a\": \"1\", \"b\": 2.5}", "{\"a\":1,\"b\":2}"},
    {"map", "[{\"a\": 1}, {\"b\": 2}]", "{\"a\":1,\"b\":2}"},
    {"map", "[]", "{}"},
    {"map", "[1]", nullptr},
    {"map", "3", nullptr},
    // record: by field names regardless of case; absent fields keep their value
    {"rec", "{\"ENABLED\": \"f\"}", "{\"enabled\":false,\"folders\":[\"/keep\"]}"},
    {"rec", "{\"folders\": \"/a\"}", "{\"enabled\":true,\"folders\":[\"/a\"]}"},
    {"rec", "{\"unknown\": 1}", "{\"enabled\":true,\"folders\":[\"/keep\"]}"},
    {"rec", "[]", nullptr},
    {"rec", "\"x\"", nullptr},
    // reference
    {"ref", "null", "null"},
    {"ref", "\"3\"", "3"},
    {"ref", "\"x\"", nullptr},
    // any value
    {"any", "{\"x\": [1, null]}", "{\"x\":[1,null]}"},
    {"any", "null", "null"},
    // a value type filled by a registered converter, asked before the own conversions
    {"code", "\"abc\"", "\"code:abc\""},
    {"code", "\"abcd\"", nullptr},
    {"code", "5", nullptr},
    {"code", "null", "\"code:old\""},
    {"codeRef", "\"xyz\"", "\"code:xyz\""},
    {"codeRef", "null", "null"},
    {"codeRef", "true", nullptr},
};
// clang-format on

class LooseConversion : public ::testing::TestWithParam<Row> {
 protected:
  // Registers the converter once before any row runs, so the code rows find it.
  static void SetUpTestSuite() { Register({std::make_shared<CodeConverter>()}); }
};

// Each row decodes one key into a fresh Target, whose fields start away from zero, then reads that
// field back through ToJson.
TEST_P(LooseConversion, Row) {
  const Row& row = GetParam();
  Target t;
  const Json params = {{row.field, Json::parse(row.source)}};
  util::Error err = Decode(params, t);
  // Read even on failure so the message can show what the field holds.
  const Json got = ToJson(t)[row.field];
  if (!row.want) {
    ASSERT_TRUE(err) << row.field << " <- " << row.source << " gave " << got.dump();
    // The error names the field in quotes, e.g. 'i8'.
    EXPECT_NE(err.Text().find(std::string("'") + row.field), std::string::npos) << err.Text();
    return;
  }
  ASSERT_FALSE(err) << row.field << " <- " << row.source << ": " << err.Text();
  EXPECT_EQ(got, Json::parse(row.want)) << row.field << " <- " << row.source;
}

INSTANTIATE_TEST_SUITE_P(Table, LooseConversion, ::testing::ValuesIn(kRows));

// The two members differ only in case, to show which one a key reaches.
TEST(LooseConversionKeys, ExactNameIsPreferredAndEveryFailureIsListed) {
  struct Two {
    int64_t limit = 0;
    int64_t LIMIT = 0;
  };
  static const FieldTable table{"Two", "",
                                {Field<&Two::limit>("limit", "limit"), Field<&Two::LIMIT>("LIMIT", "LIMIT")}};
  Two t;
  // Decode returns an error value that tests false when nothing failed.
  ASSERT_FALSE(Decode(table, &t, Json{{"LIMIT", 5}}));
  EXPECT_EQ(t.LIMIT, 5);
  EXPECT_EQ(t.limit, 0);
  ASSERT_FALSE(Decode(table, &t, Json{{"Limit", 3}}));
  EXPECT_EQ(t.limit, 3);  // no exact match: the first field whose name folds to it

  Target target;
  // Every failing key is reported, nested ones by dotted path ('rec.enabled'). The unknown key
  // width is ignored rather than reported.
  util::Error err = Decode(Json{{"i8", 1000}, {"b", "maybe"}, {"rec", {{"enabled", "x"}}}, {"width", 9}}, target);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("'i8'"), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("'b'"), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("'rec.enabled'"), std::string::npos) << err.Text();
  EXPECT_EQ(err.Text().find("width"), std::string::npos) << err.Text();
}

// Values built in the process (not parsed from a frame) can be non-finite.
TEST(LooseConversionKeys, NonFiniteNumbersFailIntegerFields) {
  // NaN, +infinity and -infinity each fail all three integer fields, giving 3 error(s), and the
  // fields keep 7.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    Target t;
    util::Error err = Decode(Json{{"i64", bad}, {"u32", bad}, {"i8", bad}}, t);
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(err.Text().find("3 error(s)"), std::string::npos) << err.Text();
    EXPECT_EQ(t.i64, 7);
    EXPECT_EQ(t.u32, 7u);
  }
}

TEST(LooseConversionKeys, RegisterKeepsTheFirstConverterOfAName) {
  class Other : public CodeConverter {
   public:
    bool Match(std::type_index, Json::value_t) const override { return true; }
  };
  Register({std::make_shared<CodeConverter>()});
  Register({std::make_shared<Other>()});  // same name "Code": ignored
  // Other matches everything, so finding a converter for int would mean it had replaced
  // CodeConverter.
  EXPECT_EQ(FindConverter(typeid(int), Json::value_t::string), nullptr);
  EXPECT_NE(FindConverter(typeid(Code), Json::value_t::string), nullptr);
}

}  // namespace
}  // namespace omnel::convert
