/*
 * Tests SafeGo and RunGuarded, which run a task and, when it throws, report the exception in place
 * of letting it escape. CapturingLogger stands in for the logger and hands the first reported
 * message to the test thread through a promise. Lines splits that message so each test can check
 * the report's form: a header line, the exception's text, "stack:", then frame lines, ending in a
 * blank line. RunGuarded returns true when the task finishes and false when it throws; with a null
 * logger the report goes to standard output.
 */
#include "core/util/safego.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/util/error.h"

namespace omnel::util {

// Outside the anonymous namespace so that its name is in the symbol table.
[[gnu::noinline]] void ThrowFromDeepInside(int depth) {
  // Depth 3 gives four frames of this function above the throw, and this text is what the first
  // test expects on the report's second line.
  if (depth == 0) throw std::runtime_error("index out of range [5] with length 3");
  ThrowFromDeepInside(depth - 1);
  asm volatile("");  // keeps the frames apart
}

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CapturingLogger : public Logger {
 public:
  void Printf(const std::string& message) override {
    {
      std::lock_guard lk(mu_);
      messages_.push_back(message);
    }
    // Each logger takes one message only: a second set_value on the same promise throws
    // std::future_error.
    got_.set_value();
  }
  std::string WaitOne() {
    // Waits up to ten seconds for the first Printf; if nothing was logged the check fails and an
    // empty string comes back.
    EXPECT_EQ(done_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard lk(mu_);
    return messages_.empty() ? std::string() : messages_.front();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
  std::promise<void> got_;
  std::future<void> done_ = got_.get_future();
};

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // The pass at i == size emits the last piece, so "a\nb\n" gives "a", "b", "" and the result
  // always holds at least one element.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TEST(SafeGo, CatchesAThrowingTaskAndShowsWhereItThrew) {
  CapturingLogger logger;
  std::promise<void> other_done;
  auto other = other_done.get_future();
  std::promise<void> release;
  // One shared future releases both tasks, so both are started before either runs on, and the
  // second task's completion shows the first one's throw did not stop it.
  auto released = release.get_future().share();

  SafeGo([released] {
    released.wait();
    ThrowFromDeepInside(3);
  }, &logger);
  SafeGo([&other_done, released] {
    released.wait();
    other_done.set_value();
  }, &logger);
  release.set_value();

  const std::string message = logger.WaitOne();
  const auto lines = Lines(message);
  // At least header, text, "stack:" and two frame lines.
  ASSERT_GE(lines.size(), 5u) << message;
  EXPECT_EQ(lines[0], "recovered from unhandled panic:");
  EXPECT_EQ(lines[1], "index out of range [5] with length 3");
  EXPECT_EQ(lines[2], "stack:");
  EXPECT_THAT(message, ::testing::EndsWith("\n\n"));
  // The stack is that of the throw, not of the guard that caught it.
  EXPECT_THAT(lines[3], HasSubstr("ThrowFromDeepInside")) << message;
#if OMNEL_HAVE_LIBBACKTRACE
  EXPECT_THAT(lines[4], ::testing::MatchesRegex("\t.*safego_test\\.cpp:[0-9]+")) << message;
#endif
  // The task beside the throwing one still finishes.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(SafeGo, FailureValuesPrintTheirText) {
  struct Case {
    const char* name;
    std::function<void()> fn;
    std::string want;
  } cases[] = {
      {"text", [] { throw std::string("short text"); }, "short text"},
      {"c string", [] { throw "c text"; }, "c text"},
      {"error value", [] { throw Error("could not open library: gone"); }, "could not open library: gone"},
      {"logic error", [] { std::vector<int> v(3); (void)v.at(5); }, ""},
      {"other type", [] { throw 42; }, "exception of type int"},
  };
  for (auto& c : cases) {
    CapturingLogger logger;
    SafeGo(c.fn, &logger);
    const auto lines = Lines(logger.WaitOne());
    // The logic error case leaves want empty because std::out_of_range's wording is the library's,
    // so only the header and "stack:" lines are checked.
    ASSERT_GE(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[0], "recovered from unhandled panic:") << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(lines[1], c.want) << c.name;
    }
    EXPECT_EQ(lines[2], "stack:") << c.name;
  }
}

TEST(SafeGo, ThrowsFromTheStandardLibraryAreTracedToTheirCaller) {
  CapturingLogger logger;
  SafeGo([] {
    std::vector<int> v(3);
    (void)v.at(5);
  }, &logger);
  const std::string message = logger.WaitOne();
  // _M_range_check is the libstdc++ function inside vector::at that throws, so the trace begins in
  // the library, not in the guard's handler.
  EXPECT_THAT(message, HasSubstr("_M_range_check")) << message;
}

TEST(SafeGo, WithoutLoggerWritesToStandardOutput) {
  testing::internal::CaptureStdout();
  // A null logger sends the report to standard output, and the throw makes RunGuarded return
  // false.
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("to stdout"); }, nullptr));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, StartsWith("recovered from unhandled panic:\nto stdout\nstack:\n"));
}

TEST(SafeGo, NormalReturnIsSilent) {
  CapturingLogger logger;
  EXPECT_TRUE(RunGuarded([] {}, &logger));
  // An exception caught inside the task is none of the guard's business.
  EXPECT_TRUE(RunGuarded([] {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }, &logger));
}

}  // namespace
}  // namespace omnel::util
