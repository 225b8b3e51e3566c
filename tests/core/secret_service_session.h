#pragma once
// Runs one test of this binary again in a child process with a session of its own:
// - with a real Secret Service: gnome-keyring inside its own dbus-run-session, a fresh home in a
//   temporary folder, its login keyring unlocked by a test password (no display needed, works as
//   root);
// - or with a session bus that cannot be reached.
// The child's output goes to ours; the parent checks its exit status, so a keyring that cannot
// start fails the test instead of skipping it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace omnel::testing {

enum class Session { kSecretService, kUnreachableBus };

inline bool InChildSession() { return std::getenv("OMNEL_TEST_CHILD_SESSION") != nullptr; }

// Runs the current test in a child under the given session; returns its exit status (0: passed).
inline int RunCurrentTestIn(Session session) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  char tmpl[] = "/tmp/omnel-session-XXXXXX";
  if (!::mkdtemp(tmpl)) return -1;
  const std::string dir = tmpl;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (key == "DBUS_SESSION_BUS_ADDRESS" || key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "HOME" ||
        key.rfind("XDG_", 0) == 0 || key.rfind("GNOME_KEYRING", 0) == 0) {
      continue;
    }
    env.push_back(kv);
  }
  for (const char* sub : {"home", "run", "data", "config", "cache"}) {
    std::filesystem::create_directories(dir + "/" + sub);
    ::chmod((dir + "/" + sub).c_str(), 0700);
  }
  env.push_back("HOME=" + dir + "/home");
  env.push_back("XDG_RUNTIME_DIR=" + dir + "/run");
  env.push_back("XDG_DATA_HOME=" + dir + "/data");
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
  env.push_back("OMNEL_TEST_CHILD_SESSION=1");

  std::vector<std::string> args;
  if (session == Session::kSecretService) {
    args = {"dbus-run-session", "--", "sh", "-c",
            "printf '%s' omnel-test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize "
            ">/dev/null || { echo 'gnome-keyring-daemon could not start' >&2; exit 97; }\n"
            "exec \"$@\"",
            "sh", self, filter, "--gtest_brief=1"};
  } else {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus");
    args = {self, filter, "--gtest_brief=1"};
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  int status = -1;
  if (rc != 0) {
    ADD_FAILURE() << "could not start " << argv[0] << ": " << std::strerror(rc);
  } else {
    ::waitpid(pid, &status, 0);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}

}  // namespace omnel::testing

// The body runs in the child; the parent only starts it and checks that it passed.
#define OMNEL_IN_CHILD_SESSION(session)                                                            \
  if (!::omnel::testing::InChildSession()) {                                                       \
    EXPECT_EQ(::omnel::testing::RunCurrentTestIn(session), 0) << "the test failed in its session"; \
    return;                                                                                        \
  }
