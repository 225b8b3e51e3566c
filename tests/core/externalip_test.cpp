/*
 * Tests ExternalIP and FindIPv4. ExternalIP asks a list of endpoints in order and returns the
 * first IPv4 address found in a response body; FindIPv4 picks that address out of text. StubServer
 * runs a loopback HTTP server on its own thread. It answers each path with a canned reply and
 * records every path asked for, so a test can check both the answer and how far down the list
 * ExternalIP went. ClosedUrl supplies an endpoint that cannot be reached.
 */
#include "core/util/externalip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace omnel::util {
namespace {

// A plain HTTP server on 127.0.0.1 answering each path with a fixed status and body, and
// recording the paths asked for.
class StubServer {
 public:
  // Canned answer for one path: the HTTP status and the body.
  struct Reply {
    int status;
    std::string body;
  };
  // Binding to port 0 (sin_port is zeroed by addr{}) lets the kernel pick a free port, which
  // getsockname then reads back. The serving thread starts last, once fd_ and port_ are set.
  explicit StubServer(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set before shutdown because shutdown makes the blocked accept4 fail. Serve then sees
  // a negative descriptor and returns, and only after that can join finish.
  ~StubServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under mu_, since the serving thread may still be appending.
  std::vector<std::string> Seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  // Handles one connection at a time: read until the blank line that ends the headers (or EOF),
  // answer, close.
  void Serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // The path is the text between the first two spaces of the request line. For "GET /ip
      // HTTP/1.1", sp1=3 and sp2=7, so substr(4, 3) gives "/ip".
      const size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
      const std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
      {
        std::lock_guard lk(mu_);
        seen_.push_back(path);
      }
      auto it = replies_.find(path);
      // A path with no canned reply gets 404 "not found", which holds no address.
      const Reply r = it != replies_.end() ? it->second : Reply{404, "not found"};
      // Content-Length together with Connection: close tells the client where the body ends.
      const std::string resp = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                               std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
      [[maybe_unused]] ssize_t w = ::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }
  // Only read after construction, so Serve uses it without taking mu_.
  std::map<std::string, Reply> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A port on 127.0.0.1 that refuses connections.
std::string ClosedUrl() {
  // Binds to a kernel-chosen port but never listens and then closes it, so a connection to that
  // port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// The 500 page holds no dotted quad, so ExternalIP moves on. It stops at "/" once an address is
// found, so "/ip" is never asked for.
TEST(ExternalIP, SkipsAnErrorPageWithoutAddressAndTakesTheNext) {
  StubServer server({{"/v1/utils/external_ip", {500, "<html>internal error</html>"}},
                     {"/", {200, "203.0.113.7\n"}},
                     {"/ip", {200, "198.51.100.1"}}});
  const std::vector<std::string> endpoints = {server.Url("/v1/utils/external_ip"), server.Url("/"), server.Url("/ip")};
  EXPECT_EQ(ExternalIP(endpoints), "203.0.113.7");
  EXPECT_EQ(server.Seen(), (std::vector<std::string>{"/v1/utils/external_ip", "/"}));
}

// A 404 body still counts if it holds an address, and both the refused port and the unknown path
// are passed over.
TEST(ExternalIP, AnyStatusCountsAndUnreachableEndpointsAreSkipped) {
  StubServer server({{"/ip", {404, "your address: 192.0.2.44 (not found)"}}});
  EXPECT_EQ(ExternalIP({ClosedUrl(), server.Url("/none"), server.Url("/ip")}), "192.0.2.44");
}

// "1.2.3" has only three groups and so is no address; an empty endpoint list also gives "".
TEST(ExternalIP, NothingFoundGivesEmptyText) {
  StubServer server({{"/", {200, "no address here 1.2.3"}}});
  EXPECT_EQ(ExternalIP({ClosedUrl(), server.Url("/")}), "");
  EXPECT_EQ(ExternalIP(std::vector<std::string>{}), "");
}

// The endpoint list is process-wide, so the test saves it and puts it back to leave other tests
// unaffected.
TEST(ExternalIP, ConfiguredEndpointsAreUsed) {
  StubServer server({{"/", {200, "192.0.2.9"}}});
  const auto saved = ExternalIPEndpoints();
  SetExternalIPEndpoints({ClosedUrl(), server.Url("/")});
  EXPECT_EQ(ExternalIP(), "192.0.2.9");
  SetExternalIPEndpoints(saved);
}

TEST(FindIPv4, FirstDottedQuad) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {{"1.2.3.4", "1.2.3.4"},
               {"ip=10.0.0.1, other=10.0.0.2", "10.0.0.1"},
               {"1234.5.6.7", "234.5.6.7"},
               {"1.2.3", ""},
               {"::1", ""},
               {"", ""}};
  // The third case shows a four-digit group is not taken whole: the match starts at "234". "::1"
  // is IPv6 and is not matched.
  for (const auto& c : cases) EXPECT_EQ(FindIPv4(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace omnel::util
