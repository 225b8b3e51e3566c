/*
 * Checks that DumpJson writes a double with no fraction as an integer, so 1.0 gives 1 and -0.0
 * gives 0.
 */
#include <gtest/gtest.h>

#include "core/util/json.h"

TEST(Json, IntegralDoublesAreWrittenAsIntegers) {
  omnel::Json v = {{"a", 1.0}, {"b", 1.5}, {"c", -0.0}};
  auto text = omnel::util::DumpJson(v);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"a":1,"b":1.5,"c":0})");
}
