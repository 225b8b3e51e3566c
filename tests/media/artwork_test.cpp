/*
 * Tests the artwork upload against a one-request local HTTP server that answers with a chosen
 * status and body. The tests check how replies become a hash or an error, and that the request was
 * a POST carrying the token and the raw image bytes. A fixed account store is installed first, so
 * the upload has a token to send. Other tests check that a refused connection's error text passes
 * through unchanged, and that init sets the address used to build artwork links.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "cloud/account/account.h"
#include "media/artwork/artwork.h"
#include "schema/api/records.h"

namespace omnel {
namespace {

// One HTTP exchange on 127.0.0.1: records the request, answers with the given status and body.
class OneShotServer {
 public:
  // Binds to loopback with port zero so the system picks a free port, which getsockname reads
  // back. listen runs before the thread starts, so a client may connect as soon as the constructor
  // returns.
  OneShotServer(int status, std::string body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, status, body = std::move(body)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      // When accept fails, for example after the destructor's shutdown, the thread ends without
      // replying.
      if (c < 0) return;
      char buf[4096];
      // Stays npos until the blank line ending the headers is seen. It then holds the full length
      // to read: headers plus body.
      size_t need = std::string::npos;
      while (need == std::string::npos || request_.size() < need) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        // A closed connection or a read error stops reading, even before need is reached.
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
        const size_t end = request_.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          const size_t cl = request_.find("Content-Length: ");
          // Example: the headers end at offset 100 with Content-Length: 14, so need = 100 + 4 + 14
          // = 118. Without that header, the body is taken as empty.
          need = end + 4 + (cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16)));
        }
      }
      // The reason phrase is a fixed X. Connection: close and an exact Content-Length let the
      // client stop at the end of the body.
      const std::string res = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      [[maybe_unused]] ssize_t w = ::write(c, res.data(), res.size());
      ::close(c);
    });
  }
  // Shuts the listening socket down first so a pending accept returns. The join comes before
  // close, so the thread never uses a closed descriptor.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // The port was chosen by the system when the server was built.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& Request() const { return request_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// An account store that always reports a signed-in user with token tok-1, and accepts any Set
// without keeping it.
class SignedIn : public account::Store {
 public:
  account::Info Get() override {
    account::Info info;
    info.OAuthToken = account::OAuthToken{"tok-1", "bearer", "", {}};
    return info;
  }
  util::Error Set(const account::Info&) override { return {}; }
};

// The account service keeps its store for the rest of the process.
void SignIn() {
  // The function-local static gives the store the process lifetime the account service needs.
  // Repeated calls hand over the same object.
  static SignedIn store;
  account::New(store);
}

TEST(ArtworkUploadTest, RepliesBecomeHashOrError) {
  SignIn();
  struct Case {
    int status;
    std::string body;
    std::string hash;   // expected on success
    std::string error;  // expected on failure
  };
  // Error cases only need to begin with the expected text, so the <html> case accepts any decoder
  // detail after the prefix.
  const std::vector<Case> cases = {
      {200, R"({"result":"ok","hash":"abc123","error":""})", "abc123", ""},
      {500, R"({"result":"ok","hash":"h2"})", "h2", ""},  // the status is not looked at
      {200, R"({"result":"fail","hash":"","error":"image too large"})", "", "image too large"},
      {200, R"({"result":"ok","hash":""})", "", "hash string is empty"},
      {200, R"(<html>)", "", "could not decode artwork upload response: "},
      {200, R"({"hash":7})", "", "could not decode artwork upload response: \"hash\" is not a text"},
  };
  for (const auto& c : cases) {
    OneShotServer server(c.status, c.body);
    artwork::UploadUrl = server.Url();
    // 14 bytes: the 8-byte PNG signature followed by -bytes.
    std::istringstream image(std::string("\x89PNG\r\n\x1a\n-bytes", 14));
    auto r = artwork::Upload(image);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().Text();
      EXPECT_EQ(*r, c.hash);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      // rfind with position 0 acts as a starts-with test.
      EXPECT_EQ(r.error().Text().rfind(c.error, 0), 0u) << r.error().Text();
    }
    // The upload posts to the server's root path.
    EXPECT_EQ(server.Request().rfind("POST / ", 0), 0u) << server.Request();
    EXPECT_NE(server.Request().find("x-nimb-access-token: tok-1\r\n"), std::string::npos) << server.Request();
    // 18 bytes: the 4-byte blank line plus the 14 image bytes, showing that the body follows the
    // headers unchanged.
    EXPECT_NE(server.Request().find(std::string("\r\n\r\n\x89PNG\r\n\x1a\n-bytes", 18)), std::string::npos);
  }
}

TEST(ArtworkUploadTest, TransportFailureIsReturnedUnchanged) {
  // Nothing is expected to listen on loopback port 1, so the connection is refused before any HTTP
  // exchange.
  artwork::UploadUrl = "http://127.0.0.1:1";
  std::istringstream image("x");
  auto r = artwork::Upload(image);
  ASSERT_FALSE(r.ok());
  // The transport's own message is returned, with no prefix added by the upload.
  EXPECT_EQ(r.error().Text(), "Couldn't connect to server");
}

TEST(ArtworkInitTest, SetsTheArtworkAddressOfTheRecords) {
  // Clearing the address first shows that the expected link comes from init, not from an earlier
  // setting.
  apiv1::ArtworkServerUrl = "";
  artwork::init();
  EXPECT_EQ(apiv1::ArtworkUrlFor("h"), "https://artwork.zelcloud.net/get/h");
}

}  // namespace
}  // namespace omnel
