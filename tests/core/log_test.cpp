/*
 * Tests the logger's pieces: quoting of values, the plain key=value line, level names, the colored
 * terminal line, timestamps, and level filtering with output to a file descriptor. The format
 * functions take the timestamp text as an argument, so the tests fix it and compare whole lines.
 */
#include "core/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace omnel::log {
namespace {

// Per the cases, letters, digits and -._/@^+ stay bare. A space, '=', ':', quote, backslash or
// control byte makes the text quoted, with control bytes written as \n, \t, \r or \xNN. An empty
// string stays empty.
TEST(Log, QuoteIfNeeded) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"a-b.c_d/e@f^g+h", "a-b.c_d/e@f^g+h"},
      {"0.9.31", "0.9.31"},
      {"", ""},
      {"two words", "\"two words\""},
      {"key=value", "\"key=value\""},
      {"host:443", "\"host:443\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\u00E9", "\"caf\u00E9\""},              // printable non-ASCII stays as it is
      {"zero\u200Bwidth", "\"zero\\u200bwidth\""},  // a format character is escaped
      {"bad\xff", "\"bad\\xff\""},                  // a byte that is not UTF-8
      {"2023-03-08T14:05:09.123456", "\"2023-03-08T14:05:09.123456\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteIfNeeded(c.in), c.want) << c.in;
}

TEST(Log, PlainForm) {
  const std::string ts = "2023-03-08T14:05:09.123456";
  EXPECT_EQ(FormatPlain(ts, Level::Info, "[web] start listen to: 127.0.0.1:80", {}),
            "time=\"2023-03-08T14:05:09.123456\" level=info msg=\"[web] start listen to: 127.0.0.1:80\"\n");
  // Fields follow sorted by key; an empty message is left out.
  EXPECT_EQ(FormatPlain(ts, Level::Error, "", {{"zeta", 1}, {"error", util::Error("open x: gone")}, {"a", true}}),
            "time=\"2023-03-08T14:05:09.123456\" level=error a=true error=\"open x: gone\" zeta=1\n");
  // An empty field value is written bare, as "k=".
  EXPECT_EQ(FormatPlain(ts, Level::Warning, "done", {{"k", ""}}),
            "time=\"2023-03-08T14:05:09.123456\" level=warning msg=done k=\n");
}

TEST(Log, LevelWords) {
  const std::pair<Level, const char*> words[] = {{Level::Panic, "panic"}, {Level::Fatal, "fatal"},
                                                 {Level::Error, "error"}, {Level::Warning, "warning"},
                                                 {Level::Info, "info"},   {Level::Debug, "debug"}};
  for (const auto& [level, word] : words) EXPECT_EQ(LevelName(level), word);
}

// The level word is cut to four capitals and colored with ANSI codes: red for panic, fatal and
// error, yellow for warning, cyan for info and white for debug.
TEST(Log, ColoredForm) {
  const std::string ts = "2023-03-08T14:05:09.123456";
  struct Case {
    Level level;
    const char* head;
  } cases[] = {{Level::Panic, "\x1b[31mPANI"}, {Level::Fatal, "\x1b[31mFATA"}, {Level::Error, "\x1b[31mERRO"},
               {Level::Warning, "\x1b[33mWARN"}, {Level::Info, "\x1b[36mINFO"}, {Level::Debug, "\x1b[37mDEBU"}};
  for (const auto& c : cases) {
    const std::string line = FormatColored(ts, c.level, "msg", {});
    // The message is padded to 44 columns, "msg" plus 41 spaces, and then one more space comes
    // before any fields.
    EXPECT_EQ(line, std::string(c.head) + "\x1b[0m[" + ts + "] msg" + std::string(41, ' ') + " \n");
  }
  // "été" is 6 bytes but 3 characters and gets the same 41 spaces, so padding counts characters.
  // Field keys are sorted and take the level's color.
  EXPECT_EQ(FormatColored(ts, Level::Warning, "\u00E9t\u00E9", {{"path", "a b"}, {"n", 3}}),
            "\x1b[33mWARN\x1b[0m[" + ts + "] \u00E9t\u00E9" + std::string(41, ' ') +
                "  \x1b[33mn\x1b[0m=3 \x1b[33mpath\x1b[0m=\"a b\"\n");
  // A long message is not cut.
  const std::string long_msg(50, 'x');
  EXPECT_EQ(FormatColored(ts, Level::Info, long_msg, {}), "\x1b[36mINFO\x1b[0m[" + ts + "] " + long_msg + " \n");
}

TEST(Log, Timestamp) {
  // The pattern fixes only the shape of the date and time and the six microsecond digits.
  const auto tp = std::chrono::system_clock::from_time_t(1678284309) + std::chrono::microseconds(123456);
  const std::string ts = Timestamp(tp);
  EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.123456)"))) << ts;
  const std::string whole = Timestamp(std::chrono::system_clock::from_time_t(1678284309));
  // Whole seconds still get six zero digits.
  EXPECT_EQ(whole.substr(whole.size() - 7), ".000000");
}

TEST(Log, LevelFiltersAndOutputGoesToTheDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Level saved = GetLevel();
  // Sends log lines to the pipe's write end; the expected line below is in plain form.
  SetOutput(fds[1], false);
  SetLevel(Level::Warning);
  Info("dropped");
  Warn("kept", {{"k", "v"}});
  Debugf("dropped {}", 1);
  // Output goes back to stderr before the write end is closed, so no later log line is written to
  // a closed descriptor.
  SetOutput(2, false);
  SetLevel(saved);
  ::close(fds[1]);
  char buf[4096];
  // With the write end closed, read cannot block: it returns what was written, or 0.
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  const std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
  // Only the warning got through; the Info and Debug lines fall below the level.
  EXPECT_THAT(out, ::testing::MatchesRegex("time=\"[^\"]+\" level=warning msg=kept k=v\n"));
}

}  // namespace
}  // namespace omnel::log
