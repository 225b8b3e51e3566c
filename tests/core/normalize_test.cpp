/*
 * Tests Normalize, which the expected values show trimming leading and trailing blanks (Unicode
 * spaces too), lowercasing, applying compatibility forms and stripping accents. It also checks
 * that a second pass changes nothing.
 */
#include "core/util/normalize.h"

#include <gtest/gtest.h>

namespace omnel::util {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

TEST(Normalize, Table) {
  // ß is not folded to "ss", and black-letter H, which has no lowercase form, becomes a plain
  // capital H. Hangul stays composed, while Cyrillic Й loses its breve.
  const Case cases[] = {
      {"composed capital with accent, blanks around", "  \u00C9lan  ", "elan"},
      {"decomposed accent", "E\u0301lan", "elan"},
      {"full-width letters", "\uFF21\uFF42\uFF43", "abc"},
      {"full-width capitals",
       "\uFF28\uFF29", "hi"},
      {"ligature fi", "\uFB01", "fi"},
      {"roman numeral twelve", "\u216B", "xii"},
      {"circled digit one", "\u2460", "1"},
      {"sharp s unchanged", "\u00DF", "\u00DF"},
      {"black-letter capital H keeps its capital", "\u210C", "H"},
      {"empty", "", ""},
      {"all blank, unicode spaces too", " \t\u00A0\u3000\n ", ""},
      {"inner blanks kept", " a  b ", "a  b"},
      {"hangul recomposes", "\uD55C", "\uD55C"},
      {"cyrillic short i keeps no breve", "\u0419", "\u0438"},
      {"invalid byte becomes replacement", std::string("a\xFF" "b"), "a\uFFFDb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.name;
}

// Inputs that need trimming, ligature expansion, numeral expansion and width folding must all be
// stable after one pass.
TEST(Normalize, Idempotent) {
  for (const char* s : {"  \u00C9lan ", "\uFB01ne", "\u216B", "Stra\u00DFe", "\uFF21"}) {
    const std::string once = Normalize(s);
    EXPECT_EQ(Normalize(once), once) << s;
  }
}

}  // namespace
}  // namespace omnel::util
