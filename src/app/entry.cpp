/*
 * Implements the start-up steps main runs in order: flags, data directory, single-instance lock,
 * logger and application folder, plus the restart that ends a run. The lock is an exclusive flock
 * on "<DataDir>/.lock"; its descriptor stays open in fileLock for the life of the process, and the
 * file holds this process's pid. A second instance that cannot take the lock within five seconds
 * reads that pid and signals the holder only if it is an instance of the same program.
 */
#include "app/entry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "app/flags.h"
#include "core/util/command.h"
#include "core/util/context.h"
#include "core/util/fs.h"
#include "core/vars.h"

extern char** environ;

namespace omnel::app {

std::string lockFilePath;
int fileLock = -1;

namespace {

// _Exit skips atexit handlers and static destructors, so every stdio stream is flushed first or
// buffered output would be lost.
[[noreturn]] void Exit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// "/opt/app/bin/omnel" gives "/opt/app/bin", "omnel" gives "." and "/omnel" gives "/".
std::string Dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Trailing slashes are dropped before taking the last component: "/usr/bin/omnel/" gives "omnel".
std::string Base(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& a, const std::string& b) { return CleanPath(a + "/" + b); }

util::Result<std::string> ReadLink(const std::string& path) {
  std::string buf(4096, '\0');
  // readlink writes no terminating NUL and returns the byte count, so the buffer is cut to n.
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return util::PathError("readlink", path, errno);
  buf.resize(static_cast<size_t>(n));
  // A replaced executable still names its old path, marked as deleted.
  static const std::string kDeleted = " (deleted)";
  // "/opt/omnel (deleted)" becomes "/opt/omnel"; a name that is the suffix alone is kept as it is.
  if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    buf.resize(buf.size() - kDeleted.size());
  return buf;
}

util::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::PathError("open", path, errno);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0) {
      const int err = errno;
      ::close(fd);
      return util::PathError("read", path, err);
    } else {
      break;
    }
  }
  ::close(fd);
  return out;
}

util::Error WritePid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return util::PathError("open", path, errno);
  const std::string text = std::to_string(::getpid());
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = errno;
  ::close(fd);
  // A short write has no errno of its own, so it is reported as EIO.
  if (n != static_cast<ssize_t>(text.size())) return util::PathError("write", path, n < 0 ? err : EIO);
  return {};
}

// The pid in a lock file: decimal digits, above 0.
util::Result<long> ParsePid(const std::string& text) {
  if (text.empty()) return util::Error("parsing \"\": invalid syntax", util::ErrorKind::Invalid);
  // A leading sign is allowed, as strtoll accepts one: "+42" gives 42, while "-3" passes the
  // syntax check and then fails below as not above 0.
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return util::Error(fmt::format("parsing \"{}\": invalid syntax", text), util::ErrorKind::Invalid);
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9')
      return util::Error(fmt::format("parsing \"{}\": invalid syntax", text), util::ErrorKind::Invalid);
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // Values beyond 32 bits are refused: "4294967296" is out of range.
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
    return util::Error(fmt::format("parsing \"{}\": value out of range", text), util::ErrorKind::Invalid);
  if (v <= 0) return util::Error(fmt::format("pid {} is not above 0", v), util::ErrorKind::Invalid);
  return static_cast<long>(v);
}

// The open descriptor still names the file at the path (not one unlinked or replaced meanwhile).
bool SameFile(int fd, const std::string& path) {
  struct stat a{}, b{};
  // The same device and inode mean the descriptor and the path name one file; a path that no
  // longer exists gives false.
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

util::Result<std::string> ExecutablePath() { return ReadLink("/proc/self/exe"); }

void parseFlags(int argc, char** argv) {
  // The targets are vars fields or locals, and each flag's default text is their value at
  // registration.
  FlagSet flags(argc > 0 ? argv[0] : "omnel");
  bool version = false;
  std::string api_address;
  flags.Bool("version", &version, "show app version");
  flags.Bool("debug", &vars::Debug, "run in debug mode");
  flags.String("debugAppAddr", &vars::DebugAppAddr, "custom address for web app (ex: localhost:3000)");
  flags.String("apiSrvAddr", &api_address, "custom API server address (ex: api.zelcloud.net:443)");

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = flags.Parse(args);
  switch (parsed.outcome) {
    case FlagSet::Outcome::Help:
      std::fputs(flags.Usage().c_str(), stderr);
      Exit(0);
    case FlagSet::Outcome::Bad:
      std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), flags.Usage().c_str());
      Exit(2);
    case FlagSet::Outcome::Ok:
      break;
  }
  if (version) {
    std::printf("Name:    %s\nVersion: %s\n", vars::kDisplayName.c_str(), vars::Version.c_str());
    Exit(0);
  }
  if (!api_address.empty()) vars::ApiServerAddress = api_address;
}

void setDataDir() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls through to the next choice; a failure to create the folder is
  // logged, but the folder is still chosen.
  if (home && *home) {
    vars::DataDir = Join(home, ".omnel");
    // It holds the user's library and credentials' surroundings: the user's eyes only.
    if (util::Error e = util::MkdirAll(vars::DataDir, 0700)) log::Error("could not create data dir", {{"error", e}});
    return;
  }
  if (auto exe = ExecutablePath()) {
    vars::DataDir = Join(Dir(*exe), "data");
    return;
  }
  char cwd[4096];
  vars::DataDir = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

bool IsRunningInstance(long pid) {
  // Non-positive pids and this process itself never count as running instances.
  if (pid <= 0 || pid == ::getpid()) return false;
  auto own = ExecutablePath();
  if (!own) return false;
  const std::string proc = fmt::format("/proc/{}", pid);
  // Only the last path components are compared, so a copy of the program installed elsewhere still
  // counts.
  if (auto exe = ReadLink(proc + "/exe")) return Base(*exe) == Base(*own);
  // Another user's process hides its executable; its command line still names the program.
  auto cmdline = ReadFile(proc + "/cmdline");
  if (!cmdline || cmdline->empty()) return false;
  // The cmdline file is NUL-separated and its first field is the program as started:
  // "omnel\0-debug\0" gives "omnel".
  return Base(cmdline->substr(0, cmdline->find('\0'))) == Base(*own);
}

void lock() {
  lockFilePath = Join(vars::DataDir, ".lock");

  using Clock = std::chrono::steady_clock;
  // Retries for up to five seconds, sleeping at most one second between tries.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  util::Error reason;
  bool held_by_other = false;
  int fd = -1;
  for (;;) {
    if (fd < 0) {
      // The descriptor is kept across retries of a busy lock and reopened only after the file at
      // the path turned out to be a different one; O_CREAT lets the first instance's open succeed.
      fd = ::open(lockFilePath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        reason = util::PathError("open", lockFilePath, errno);
        break;
      }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The file may have been removed (by an instance shutting down) between open and flock:
      // a lock on an unlinked file would let a third instance in.
      if (SameFile(fd, lockFilePath)) break;
      ::close(fd);
      fd = -1;
      if (Clock::now() >= deadline) {
        reason = util::Context::DeadlineError();
        break;
      }
      continue;
    }
    // EWOULDBLOCK means another process holds the lock and EINTR means the call was interrupted;
    // both are retried, and any other error ends the attempt.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      reason = util::PathError("flock", lockFilePath, errno);
      break;
    }
    // This is set on each busy or interrupted try, so it reflects the last such try; an EINTR on
    // that try leaves it false, and then no signal is sent.
    held_by_other = errno == EWOULDBLOCK;
    const auto now = Clock::now();
    if (now >= deadline) {
      reason = util::Context::DeadlineError();
      break;
    }
    // With 0.3 seconds left the sleep is 0.3 seconds, not a full second.
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::seconds(1), deadline - now));
  }

  if (!reason) {
    // The flock lasts as long as this descriptor stays open.
    fileLock = fd;  // held, and kept open, until the process ends
    // The pid is written through a separate descriptor; the lock belongs to the O_RDONLY one, so
    // the write neither needs it nor affects it.
    if (util::Error e = WritePid(lockFilePath)) log::Errorf("could not write pid to the lock file: {}", e.Text());
    return;
  }
  if (fd >= 0) ::close(fd);

  log::Infof("lock file error: {}", reason.Text());
  // The lock holder's pid is read back to decide whether to signal it.
  auto content = ReadFile(lockFilePath);
  if (!content) log::Fatalf("could not read from lock file: {}", content.error().Text());
  auto pid = ParsePid(*content);
  if (!pid) {
    log::Infof("could not parse pid '{}': {}", *content, pid.error().Text());
  } else if (!held_by_other || !IsRunningInstance(*pid)) {
    // Only a running instance that holds the lock is told; any other process is left alone.
    log::Infof("lock holder {} is not a running instance: not signalled", *pid);
  } else if (::kill(static_cast<pid_t>(*pid), SIGPIPE) != 0) {
    log::Infof("could not send signal: {}", std::strerror(errno));
  }
  Exit(1);
}

void initLogger(log::Level level) {
  if (vars::Debug) {
    log::SetOutput(STDERR_FILENO, true);
  } else {
    const std::string dir = Join(vars::DataDir, "logs");
    if (util::Error e = util::MkdirAll(dir, 0700)) log::Error("could not create log dir", {{"error", e}});
    const std::string path = Join(dir, "app.log");
    // The log names the user's files and account: readable by the user alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // When the file cannot be opened, the error is logged to the output already in place, and that
    // output stays in use.
    if (fd >= 0) {
      log::SetOutput(fd, false);
    } else {
      log::Error(fmt::format("could not open log file ({})", path), {{"error", util::PathError("open", path, errno)}});
    }
  }
  log::SetLevel(level);
}

std::string appDir() {
  auto exe = ExecutablePath();
  if (!exe) log::Fatalf("could not get app executable file path: {}", exe.error().Text());
  // "/opt/omnel/bin/omnel" gives "/opt/omnel/Resources/app" once CleanPath folds the "..".
  return CleanPath(Dir(*exe) + "/../Resources/app");
}

util::Error StartDetached(const std::string& program) {
  // The new instance starts with the signal dispositions of a fresh process.
  posix_spawnattr_t attr;
  util::InitChildSpawnAttr(attr);
  // Only the standard streams pass on: sockets of this run are not close-on-exec, and a new
  // instance holding them would keep the page's connections to this one open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Closes every descriptor above 2 in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than setting errno, hence rc goes into the
  // error; the child's pid is not kept, so the child is never waited for.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return util::PathError("fork/exec", program, rc);
  return {};
}

void RestartWith(const std::string& program) {
  if (util::Error e = StartDetached(program)) {
    log::Error("could not restart app", {{"error", e}});
    return;
  }
  Exit(0);
}

void restart() {
  auto exe = ExecutablePath();
  if (!exe) {
    log::Error("could not get executable path", {{"error", exe.error()}});
    return;
  }
  RestartWith(*exe);
}

}  // namespace omnel::app
