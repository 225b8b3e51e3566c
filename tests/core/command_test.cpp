/*
 * Tests GetCommandOutput, which runs a program and returns its standard output split into lines. A
 * failing, killed, missing or non-executable program gives an error instead.
 */
#include "core/util/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace omnel::util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each line feed ends a line and a CR before it is dropped. A trailing newline therefore leaves an
// empty last line, and empty output gives one empty line. A lone CR stays in the text.
TEST(GetCommandOutput, SplitsAtLineFeedsAndFoldsCrLf) {
  struct Case {
    const char* script;
    std::vector<std::string> want;
  } cases[] = {
      {"printf 'a\\r\\nb\\n'", {"a", "b", ""}},
      {"printf ''", {""}},
      {"printf 'x'", {"x"}},
      {"printf 'a\\rb\\n\\n'", {"a\rb", "", ""}},
      {"printf 'out\\n'; printf 'err\\n' >&2", {"out", ""}},  // standard error is not part of it
  };
  for (const auto& c : cases) {
    auto lines = GetCommandOutput("sh", {"-c", c.script});
    ASSERT_TRUE(lines.ok()) << c.script << ": " << lines.error().Text();
    EXPECT_EQ(*lines, c.want) << c.script;
  }
}

TEST(GetCommandOutput, FailureGivesErrorAndNoLines) {
  auto status = GetCommandOutput("sh", {"-c", "echo text; exit 1"});
  ASSERT_FALSE(status.ok());
  // The error text holds the exit status, not the text the script printed.
  EXPECT_EQ(status.error().Text(), "exit status 1");

  auto signalled = GetCommandOutput("sh", {"-c", "kill -KILL $$"});
  ASSERT_FALSE(signalled.ok());
  EXPECT_THAT(signalled.error().Text(), HasSubstr("signal: killed"));

  auto missing = GetCommandOutput("omnel-no-such-program", {});
  ASSERT_FALSE(missing.ok());
  // A program not found on the search path gives the NotFound kind.
  EXPECT_EQ(missing.error().Kind(), ErrorKind::NotFound);
  EXPECT_THAT(missing.error().Text(), HasSubstr("executable file not found"));

  auto not_executable = GetCommandOutput("/etc/hostname", {});
  EXPECT_FALSE(not_executable.ok());
}

TEST(GetCommandOutput, ChildDoesNotInheritIgnoredSigpipe) {
  // The program ignores SIGPIPE for its life; a child must see the default disposition.
  struct sigaction old{}, ign{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  // grep reads its own /proc status, so the SigIgn mask is the child's.
  auto lines = GetCommandOutput("sh", {"-c", "grep SigIgn /proc/self/status"});
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(lines.ok());
  ASSERT_FALSE(lines->empty());
  // Skips the "SigIgn:" label, which holds no hex digit, to reach the mask written in hex.
  const std::string mask = (*lines)[0].substr((*lines)[0].find_first_of("0123456789abcdef"));
  const unsigned long long bits = std::stoull(mask, nullptr, 16);
  // Bit SIGPIPE-1 stands for SIGPIPE; on Linux that is bit 12.
  EXPECT_EQ(bits & (1ULL << (SIGPIPE - 1)), 0u);
}

}  // namespace
}  // namespace omnel::util
