/*
 * Tests FlagSet, a command-line parser bound to caller variables. Make registers two boolean and
 * two string flags on a fresh Values. The table feeds argument lists through Parse and checks the
 * outcome, error text, bound values and leftover arguments. Two further tests pin the exact usage
 * layout.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

namespace omnel::app {
namespace {

struct Values {
  bool version = false;
  bool debug = false;
  std::string app_addr;
  std::string api_addr;
};

// Returned by value. The flags keep pointing into v, so v must outlive the FlagSet.
FlagSet Make(Values& v) {
  FlagSet f("omnel");
  f.Bool("version", &v.version, "show app version");
  f.Bool("debug", &v.debug, "run in debug mode");
  f.String("debugAppAddr", &v.app_addr, "custom address for web app (ex: localhost:3000)");
  f.String("apiSrvAddr", &v.api_addr, "custom API server address (ex: api.zelcloud.net:443)");
  return f;
}

TEST(Flags, Table) {
  using O = FlagSet::Outcome;
  // The cases show the rules. One or two dashes both work, and a boolean takes a value only after
  // =. A string flag takes the next argument even when it looks like a flag. "--" ends parsing and
  // is dropped, while "-" or a plain word ends it and stays. Parsing stops at the first error but
  // keeps what was already set, as -debug before -nope shows.
  struct Case {
    std::vector<std::string> args;
    O outcome;
    bool debug;
    std::string app_addr;
    std::string error;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, O::Ok, false, "", "", {}},
      {{"-debug"}, O::Ok, true, "", "", {}},
      {{"--debug"}, O::Ok, true, "", "", {}},
      {{"-debug=true"}, O::Ok, true, "", "", {}},
      {{"-debug=T"}, O::Ok, true, "", "", {}},
      {{"-debug=1"}, O::Ok, true, "", "", {}},
      {{"-debug", "-debug=false"}, O::Ok, false, "", "", {}},
      {{"-debug=0"}, O::Ok, false, "", "", {}},
      // A boolean takes no separate value: "false" ends the flags and debug is on.
      {{"-debug", "false"}, O::Ok, true, "", "", {"false"}},
      {{"-debug=yes"}, O::Bad, false, "", "invalid boolean value \"yes\" for -debug: parse error", {}},
      {{"-debugAppAddr", "localhost:3000"}, O::Ok, false, "localhost:3000", "", {}},
      {{"--debugAppAddr=localhost:3000"}, O::Ok, false, "localhost:3000", "", {}},
      {{"-debugAppAddr="}, O::Ok, false, "", "", {}},
      {{"-debugAppAddr", "-debug"}, O::Ok, false, "-debug", "", {}},
      {{"-debugAppAddr"}, O::Bad, false, "", "flag needs an argument: -debugAppAddr", {}},
      {{"-nope"}, O::Bad, false, "", "flag provided but not defined: -nope", {}},
      {{"-Debug"}, O::Bad, false, "", "flag provided but not defined: -Debug", {}},
      {{"---debug"}, O::Bad, false, "", "bad flag syntax: ---debug", {}},
      {{"-=x"}, O::Bad, false, "", "bad flag syntax: -=x", {}},
      {{"-h"}, O::Help, false, "", "", {}},
      {{"--help"}, O::Help, false, "", "", {}},
      {{"-help=1"}, O::Help, false, "", "", {}},
      {{"--", "-debug"}, O::Ok, false, "", "", {"-debug"}},
      {{"-", "-debug"}, O::Ok, false, "", "", {"-", "-debug"}},
      {{"file", "-debug"}, O::Ok, false, "", "", {"file", "-debug"}},
      {{"-debug", "-nope", "-debugAppAddr=x"}, O::Bad, true, "", "flag provided but not defined: -nope", {}},
  };
  for (const auto& c : cases) {
    Values v;
    // A new Values and FlagSet for each case, so no case sees another's settings.
    FlagSet f = Make(v);
    const auto parsed = f.Parse(c.args);
    std::string name;
    // For example, {"-debug", "false"} shows as [-debug][false] in failure messages.
    for (const auto& a : c.args) name += "[" + a + "]";
    EXPECT_EQ(parsed.outcome, c.outcome) << name;
    EXPECT_EQ(parsed.error, c.error) << name;
    EXPECT_EQ(v.debug, c.debug) << name;
    EXPECT_EQ(v.app_addr, c.app_addr) << name;
    if (c.outcome == O::Ok) {
      EXPECT_EQ(parsed.rest, c.rest) << name;
    }
  }
}

TEST(Flags, UsageLayout) {
  Values v;
  // Flags are listed sorted by name. A string flag shows its kind, and the usage text goes on the
  // next line after four spaces and a tab.
  EXPECT_EQ(Make(v).Usage(),
            "Usage of omnel:\n"
            "  -apiSrvAddr string\n"
            "    \tcustom API server address (ex: api.zelcloud.net:443)\n"
            "  -debug\n"
            "    \trun in debug mode\n"
            "  -debugAppAddr string\n"
            "    \tcustom address for web app (ex: localhost:3000)\n"
            "  -version\n"
            "    \tshow app version\n");
}

TEST(Flags, UsageShowsDefaultsAndShortBooleansInline) {
  bool v = true;
  std::string s = "x y";
  bool q = false;
  FlagSet f("prog");
  f.Bool("v", &v, "verbose");
  f.Bool("q", &q, "quiet\nreally");
  f.String("s", &s, "text");
  // A one-letter boolean puts its usage on the flag's own line, and a newline in usage continues
  // on an indented line. Non-zero defaults are shown, strings quoted, while q's false default is
  // not.
  EXPECT_EQ(f.Usage(),
            "Usage of prog:\n"
            "  -q\tquiet\n"
            "    \treally\n"
            "  -s string\n"
            "    \ttext (default \"x y\")\n"
            "  -v\tverbose (default true)\n");
}

}  // namespace
}  // namespace omnel::app
