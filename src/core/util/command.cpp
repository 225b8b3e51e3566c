/*
 * Runs an external program with posix_spawnp, reads all of its standard output through a pipe,
 * reaps it and splits the output into lines. Standard error goes to /dev/null. Both pipe ends are
 * close-on-exec; the dup2 onto standard output gives the child a copy without that flag. The
 * parent closes its write end right after the spawn, so its reads reach end of file once the child
 * exits.
 */
#include "core/util/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace omnel::util {
namespace {

// The description from strsignal is lower-cased at its first letter, so "Killed" gives "signal:
// killed".
std::string SignalName(int sig) {
  const char* d = ::strsignal(sig);
  std::string name = d ? std::string(d) : fmt::format("signal {}", sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

// POSIX_SPAWN_SETSIGDEF resets the listed signals to their default action in the child.
void InitChildSpawnAttr(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  // The program ignores SIGPIPE; a child must not inherit that.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
}

Result<std::vector<std::string>> GetCommandOutput(const std::string& program, const std::vector<std::string>& args) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return Error(fmt::format("exec: {}: {}", program, std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  InitChildSpawnAttr(attr);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    // posix_spawnp returns its error code rather than setting errno.
    if (rc == ENOENT && program.find('/') == std::string::npos)
      return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", program), ErrorKind::NotFound);
    return Error(fmt::format("fork/exec {}: {}", program, std::strerror(rc)),
                 rc == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
  }

  std::string out;
  char buf[8192];
  // Reads until end of file; a read error other than EINTR also ends the loop, keeping what was
  // read so far.
  for (;;) {
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(pipefd[0]);

  int status = 0;
  // Reaps the child, retrying when interrupted by a signal.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(fmt::format("wait {}: {}", program, std::strerror(errno)));
  }
  if (WIFSIGNALED(status)) return Error("signal: " + SignalName(WTERMSIG(status)));
  // An exit code of 2 gives "exit status 2".
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return Error(fmt::format("exit status {}", WEXITSTATUS(status)));

  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < out.size(); ++i) {
    // "a\r\nb\n" gives "a", "b" and ""; a lone CR stays in the line, and empty output gives one
    // empty line.
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;  // CR LF counts as LF
    if (out[i] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(out[i]);
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace omnel::util
