#include "app/electron/electron.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/electron/host/host.h"

namespace omnel {
namespace {

TEST(Electron, FrameworkPath) {
  EXPECT_EQ(electron::path, "../Frameworks/Electron Framework.framework/Electron Framework");
}

TEST(Electron, RunHandsTheArgumentsToTheHostAndReturnsItsStatus) {
  ::setenv(uihost::kExitStatusEnv, "3", 1);
  testing::internal::CaptureStdout();
  const int status = electron::Run({"/app", "127.0.0.1:4000", "127.0.0.1:4001", "false"});
  const std::string out = testing::internal::GetCapturedStdout();
  ::unsetenv(uihost::kExitStatusEnv);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out, "http://127.0.0.1:4000/?ws=127.0.0.1%3A4001\n");
}

TEST(Electron, MoreThanFourArgumentsIsAProgrammingError) {
  EXPECT_THROW(electron::Run({"a", "b", "c", "d", "e"}), std::length_error);
}

TEST(UiHost, PageAddress) {
  EXPECT_EQ(uihost::PageAddress("localhost:3000", {{"ws", "127.0.0.1:5555"}}),
            "http://localhost:3000/?ws=127.0.0.1%3A5555");
  EXPECT_EQ(uihost::PageAddress("h:1", {{"ws", "h:2"}, {"token", "a b/+="}}),
            "http://h:1/?ws=h%3A2&token=a+b%2F%2B%3D");
  EXPECT_EQ(uihost::PageAddress("h:1", {}), "http://h:1/");
}

}  // namespace
}  // namespace omnel
