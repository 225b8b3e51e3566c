/*
 * Tests the interface launcher. Run hands its arguments to the host and returns the host's exit
 * status, with the page address appearing on standard output. Its quit-signal handling must not
 * make blocking calls on other threads fail. PageAddress builds the page URL with a form-encoded
 * query.
 */
#include "app/electron/electron.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/electron/host/host.h"

namespace omnel {
namespace {

TEST(Electron, FrameworkPath) {
  EXPECT_EQ(electron::path, "../Frameworks/Electron Framework.framework/Electron Framework");
}

TEST(Electron, RunHandsTheArgumentsToTheHostAndReturnsItsStatus) {
  ::setenv(uihost::kExitStatusEnv, "3", 1);
  testing::internal::CaptureStdout();
  // The arguments are the app directory, the page's host and port, the websocket address and a
  // flag. The environment variable set above makes the host end with status 3.
  const int status = electron::Run({"/app", "127.0.0.1:4000", "127.0.0.1:4001", "false"});
  const std::string out = testing::internal::GetCapturedStdout();
  ::unsetenv(uihost::kExitStatusEnv);
  EXPECT_EQ(status, 3);
  // The colon of the websocket address is percent-encoded as %3A.
  EXPECT_EQ(out, "http://127.0.0.1:4000/?ws=127.0.0.1%3A4001\n");
}

// A non-default SIGTERM handler is the sign that Run has set up its quit handling.
bool QuitHandlerInstalled() {
  struct sigaction cur{};
  return ::sigaction(SIGTERM, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL;
}

TEST(Electron, QuitSignalDoesNotFailBlockingCallsOfOtherTasks) {
  // The signal that quits the interface may land on any thread; a task blocked reading a pipe or
  // socket must carry on, not fail with EINTR.
  ::unsetenv(uihost::kExitStatusEnv);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<ssize_t> got{0};
  std::atomic<int> err{0};
  std::thread reader([&] {
    char b;
    const ssize_t n = ::read(fds[0], &b, 1);
    err = n < 0 ? errno : 0;
    got = n;
  });
  // Once the handler is in place, the driver sends SIGTERM to the reader thread alone while it is
  // blocked in read(), and then writes a byte.
  std::thread driver([&] {
    while (!QuitHandlerInstalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader sits in read()
    ::pthread_kill(reader.native_handle(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This byte lets the read finish. Had the signal broken the read, got would be -1 with EINTR
    // in err.
    [[maybe_unused]] ssize_t n = ::write(fds[1], "x", 1);
  });
  testing::internal::CaptureStdout();
  const int status = electron::Run({"/app", "127.0.0.1:1", "", "false"});
  testing::internal::GetCapturedStdout();
  driver.join();
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got.load(), 1) << "read failed with errno " << err.load();
}

TEST(Electron, MoreThanFourArgumentsIsAProgrammingError) {
  EXPECT_THROW(electron::Run({"a", "b", "c", "d", "e"}), std::length_error);
}

TEST(UiHost, PageAddress) {
  EXPECT_EQ(uihost::PageAddress("localhost:3000", {{"ws", "127.0.0.1:5555"}}),
            "http://localhost:3000/?ws=127.0.0.1%3A5555");
  // Spaces become +, and / + = are percent-encoded. Parameters are joined with & in the order
  // given, and an empty list leaves just the trailing slash.
  EXPECT_EQ(uihost::PageAddress("h:1", {{"ws", "h:2"}, {"token", "a b/+="}}),
            "http://h:1/?ws=h%3A2&token=a+b%2F%2B%3D");
  EXPECT_EQ(uihost::PageAddress("h:1", {}), "http://h:1/");
}

}  // namespace
}  // namespace omnel
