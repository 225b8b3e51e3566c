/*
 * Tests start-up helpers: lexical path cleaning, locating the app directory beside the executable,
 * restarting the program in a fresh process, and recognising other running instances. The restart
 * tests run RestartWith inside a death-test child. They then poll a file the started script
 * writes, because that script runs after the child has ended.
 */
#include "app/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace omnel::app {
namespace {

namespace fs = std::filesystem;

// "/../x" drops the .. at the root, while the relative "a/../../b" keeps the .. it cannot cancel.
// Empty input and "./" both give ".".
TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/omnel/bin/../Resources/app", "/opt/omnel/Resources/app"},
      {"/a/./b//c/", "/a/b/c"},
      {"/../x", "/x"},
      {"a/../../b", "../b"},
      {"", "."},
      {"./", "."},
      {"/", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(AppDir, IsResourcesAppBesideTheExecutable) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  const std::string bin = fs::path(*exe).parent_path().string();
  // For example, an executable in /opt/omnel/bin gives /opt/omnel/Resources/app.
  EXPECT_EQ(appDir(), CleanPath(bin + "/../Resources/app"));
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/omnel-restart-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    script_ = dir_ + "/program";
    // Records its argument count and working directory.
    std::ofstream(script_) << "#!/bin/sh\necho \"$# $(pwd)\" > \"" << dir_ << "/ran\"\n";
    ::chmod(script_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_, script_;
};

TEST_F(RestartTest, StartsTheProgramWithoutArgumentsAndEndsWithZero) {
  // Exit code 9 marks a failed chdir and 8 a RestartWith that returned, so only a started restart
  // yields 0.
  EXPECT_EXIT(
      {
        if (::chdir(dir_.c_str()) != 0) std::_Exit(9);
        RestartWith(script_);
        std::_Exit(8);  // not reached: a started restart ends the process
      },
      ::testing::ExitedWithCode(0), "");
  const std::string ran = dir_ + "/ran";
  // Waits up to 500 x 10 ms, five seconds, for the script to write its file.
  for (int i = 0; i < 500 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string line;
  std::getline(std::ifstream(ran), line);
  // Expects zero arguments and the child's working directory. canonical() is used because /tmp may
  // be reached through a link.
  EXPECT_EQ(line, "0 " + fs::canonical(dir_).string());
}

TEST_F(RestartTest, NewProcessGetsNoDescriptorsBeyondStandardStreams) {
  // Sockets of the old run (open websocket connections) are not close-on-exec; a new instance
  // holding them would keep the page's connection to a gone back end open.
  const std::string probe = dir_ + "/probe";
  std::ofstream(probe) << "#!/bin/sh\nif [ -e /proc/$$/fd/100 ]; then echo inherited; else echo clean; fi > \""
                       << dir_ << "/ran\"\n";
  ::chmod(probe.c_str(), 0755);
  // Descriptor 100 is a pipe's write end made with dup2, which leaves it without close-on-exec.
  // Only the restart itself can keep it out of the new program.
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[1], 100) != 100) std::_Exit(9);
        RestartWith(probe);
        std::_Exit(8);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string ran = dir_ + "/ran";
  std::string line;
  // Polls until the line is non-empty, because the file can exist before its text is written.
  for (int i = 0; i < 500; ++i) {
    std::getline(std::ifstream(ran), line);
    if (!line.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(line, "clean");
}

TEST_F(RestartTest, FailureIsLoggedAndReturns) {
  // The program is missing, so RestartWith logs the message and returns, and the child reaches
  // _Exit(7).
  EXPECT_EXIT(
      {
        RestartWith(dir_ + "/missing");
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "could not restart app");
}

TEST(IsRunningInstance, OnlyOtherProcessesOfThisProgram) {
  EXPECT_FALSE(IsRunningInstance(::getpid())) << "never itself";
  EXPECT_FALSE(IsRunningInstance(0));
  EXPECT_FALSE(IsRunningInstance(-1));
  EXPECT_FALSE(IsRunningInstance(1)) << "init is not this program";
  EXPECT_FALSE(IsRunningInstance(99999999));
}

}  // namespace
}  // namespace omnel::app
