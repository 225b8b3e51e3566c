#include "app/electron/host/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace omnel::uihost {
namespace {

int g_quit_pipe[2] = {-1, -1};
// Guards the pipe's write end against the main client's late exit order after the host has returned.
std::mutex g_quit_mu;
std::string g_token;

void QuitFromClient() {
  std::lock_guard lk(g_quit_mu);
  if (g_quit_pipe[1] < 0) return;
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(g_quit_pipe[1], &b, 1);
}

void OnQuitSignal(int) {
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(g_quit_pipe[1], &b, 1);
}

// SIGINT and SIGTERM, on whichever thread they land, wake the host through a pipe.
class QuitSignals {
 public:
  QuitSignals() {
    if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return;
    struct sigaction sa{};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    // The signal may land on any task's thread: its blocking calls go on rather than fail.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
    installed_ = true;
  }
  ~QuitSignals() {
    if (!installed_) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    std::lock_guard lk(g_quit_mu);
    ::close(g_quit_pipe[0]);
    ::close(g_quit_pipe[1]);
    g_quit_pipe[0] = g_quit_pipe[1] = -1;
  }
  void Wait() {
    if (!installed_) return;
    char b;
    while (::read(g_quit_pipe[0], &b, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  bool installed_ = false;
  struct sigaction old_int_{}, old_term_{};
};

}  // namespace

void SetSessionToken(std::string token) { g_token = std::move(token); }

std::string QueryEscape(const std::string& value) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string PageAddress(const std::string& web, const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out = "http://" + web + "/";
  char sep = '?';
  for (const auto& [key, value] : query) {
    out += sep + QueryEscape(key) + "=" + QueryEscape(value);
    sep = '&';
  }
  return out;
}

}  // namespace omnel::uihost

// argv: framework path, application folder, web address, websocket address, "true"/"false".
// Headless: prints the page's address and runs until SIGINT or SIGTERM, or until the back end tells
// client "main" to quit.
extern "C" int ElectronMain(int argc, char** argv) {
  using namespace omnel::uihost;
  const std::string web = argc > 2 ? argv[2] : "";
  const std::string ws = argc > 3 ? argv[3] : "";
  std::vector<std::pair<std::string, std::string>> query{{"ws", ws}};
  if (!g_token.empty()) query.emplace_back("token", g_token);
  const std::string page = PageAddress(web, query);
  // Ready for the quit signals before anyone can learn the address and act on it.
  QuitSignals quit;
  std::printf("%s\n", page.c_str());
  std::fflush(stdout);

  if (const char* status = std::getenv(kExitStatusEnv); status && *status) {
    char* end = nullptr;
    const long v = std::strtol(status, &end, 10);
    if (end && *end == '\0') return static_cast<int>(v);
  }
  if (!ws.empty()) StartMainClient(ws, g_token, QuitFromClient);
  quit.Wait();
  return 0;
}
