#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/server/ws_client.h"
#include "core/rpc/test_commands.h"
#include "core/server/ws_fixture.h"

namespace omnel {
namespace {

using testing::WsFixture;

class WsServerTest : public WsFixture {
 protected:
  static void SetUpTestSuite() {
    testing::Register("wstest", "echo", [](const rpc::Cmd& c) -> util::Result<Json> { return c.Params; });
  }
};

std::string Push(int n) { return Json{{"cmd", "player.next"}, {"data", n}}.dump(); }

TEST_F(WsServerTest, HeldFramesAreWrittenFirstAndInOrder) {
  for (int i = 0; i < 5; ++i) ws_->Send("app", Push(i));
  // Later pushes race with the connection: none may overtake a held one, none may be lost.
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    for (int i = 5; i < 60; ++i) {
      ws_->Send("app", Push(i));
      if (stop) break;
    }
  });
  auto c = Connect("app");
  ASSERT_TRUE(c);
  for (int expected = 0; expected < 60; ++expected) {
    Json m = ReadJson(*c);
    ASSERT_EQ(m["data"], expected);
  }
  stop = true;
  pusher.join();
  EXPECT_TRUE(ws_->hub().Get("app").empty());
}

TEST_F(WsServerTest, FramesForOtherIdsStayHeld) {
  ws_->Send("app", Push(1));
  auto c = Connect("main");
  ASSERT_TRUE(c);
  EXPECT_EQ(ws_->hub().Get("app").size(), 1u);
  EXPECT_EQ(c->Read(std::chrono::milliseconds(200)).error().Kind(), util::ErrorKind::Deadline);
}

TEST_F(WsServerTest, HandshakeChecks) {
  struct Case {
    const char* name;
    std::string target;
    server::WSClient::Headers headers;
    std::string want;  // empty: accepted
  };
  const std::string good = Target("app");
  const std::vector<Case> cases = {
      {"own origin", good, {{"Origin", std::string("http://") + kWebAddr}}, ""},
      {"no origin", good, {}, ""},
      {"foreign origin", good, {{"Origin", "http://evil.example"}}, "bad handshake: status 403"},
      {"origin differs in case", good, {{"Origin", std::string("HTTP://") + kWebAddr}}, "bad handshake: status 403"},
      {"no token", "/?id=app", {}, "bad handshake: status 403"},
      {"wrong token", "/?id=app&token=" + std::string(token_.size(), '0'), {}, "bad handshake: status 403"},
      {"token prefix", "/?id=app&token=" + token_.substr(0, 8), {}, "bad handshake: status 403"},
  };
  for (const auto& tc : cases) {
    auto c = server::WSClient::Connect(server_->Address(), tc.target, tc.headers);
    if (tc.want.empty()) {
      EXPECT_TRUE(c.ok()) << tc.name << ": " << c.error().Text();
    } else {
      ASSERT_FALSE(c.ok()) << tc.name;
      EXPECT_EQ(c.error().Text(), tc.want) << tc.name;
    }
  }
}

TEST_F(WsServerTest, OversizedMessageClosesWith1009AndExactLimitIsRead) {
  testing::LogCapture capture;
  auto c = Connect("app");
  ASSERT_TRUE(c);
  // A request padded to exactly 10240 bytes is still read and answered.
  Json req{{"uuid", "u1"}, {"cmd", "wstest.echo"}, {"params", {{"pad", ""}}}};
  const size_t base = req.dump().size();
  req["params"]["pad"] = std::string(10240 - base, 'x');
  ASSERT_EQ(req.dump().size(), 10240u);
  Json reply = Call(*c, req);
  EXPECT_EQ(reply["uuid"], "u1");
  EXPECT_FALSE(reply.contains("error"));

  ASSERT_FALSE(c->Send(std::string(10241, ' ')));
  auto r = c->Read();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "closed 1009");
  for (int i = 0; i < 200 && ws_->hub().clientById("app"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(capture.Text().find("websocket read error"), std::string::npos) << capture.Text();
}

TEST_F(WsServerTest, BinaryMessageIsIgnored) {
  auto c = Connect("app");
  ASSERT_TRUE(c);
  ASSERT_FALSE(c->SendBinary(Json{{"uuid", "b"}, {"cmd", "wstest.echo"}}.dump()));
  Json reply = Call(*c, {{"uuid", "t"}, {"cmd", "wstest.echo"}, {"params", {{"a", 1}}}});
  EXPECT_EQ(reply, (Json{{"uuid", "t"}, {"cmd", "wstest.echo"}, {"data", {{"a", 1}}}}));
}

TEST_F(WsServerTest, ClientWithoutIdIsAnsweredButGetsNoPushes) {
  auto c = server::WSClient::Connect(server_->Address(), "/?token=" + token_);
  ASSERT_TRUE(c.ok());
  ws_->Send("app", Push(7));
  Json reply = Call(**c, {{"uuid", "n"}, {"cmd", "wstest.echo"}});
  EXPECT_EQ(reply["uuid"], "n");
  EXPECT_EQ(ws_->hub().Get("app").size(), 1u);
}

TEST_F(WsServerTest, ReconnectGetsWhatWasSentWhileAway) {
  {
    auto c = Connect("app");
    ASSERT_TRUE(c);
    c->Close();
  }
  // The hub drops the client once its reader ends; frames sent from then on are held.
  for (int i = 0; i < 100 && ws_->hub().clientById("app"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(ws_->hub().clientById("app"));
  ws_->Send("app", Push(1));
  ws_->Send("app", Push(2));
  auto c = Connect("app");
  ASSERT_TRUE(c);
  EXPECT_EQ(ReadJson(*c)["data"], 1);
  EXPECT_EQ(ReadJson(*c)["data"], 2);
}

TEST_F(WsServerTest, OnlyUnusualCloseCodesAreLoggedAsReadErrors) {
  struct Case {
    int code;
    bool logged;
  };
  for (const auto& tc : std::vector<Case>{{1000, false}, {1001, false}, {4000, true}, {1011, true}}) {
    testing::LogCapture capture;
    auto c = Connect("app");
    ASSERT_TRUE(c);
    c->Close(tc.code);
    for (int i = 0; i < 200 && ws_->hub().clientById("app"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string text = capture.Text();
    EXPECT_EQ(text.find("websocket read error") != std::string::npos, tc.logged) << tc.code << ": " << text;
    if (tc.logged) EXPECT_NE(text.find(std::to_string(tc.code)), std::string::npos) << text;
  }
}

// A websocket connection over a plain socket that the test can reset (RST) while frames are queued.
class RawConnection {
 public:
  RawConnection(const std::string& hostPort, const std::string& target) {
    const size_t colon = hostPort.rfind(':');
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    ::inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &addr.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + hostPort +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return;
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd_, &ch, 1) == 1) head.push_back(ch);
    upgraded_ = head.rfind("HTTP/1.1 101", 0) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool upgraded() const { return upgraded_; }
  // Drops the connection with a reset: the server's pending write fails.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool upgraded_ = false;
};

TEST_F(WsServerTest, FramesQueuedWhenAWriteFailsAreHeldNotLost) {
  RawConnection conn(server_->Address(), Target("app"));
  ASSERT_TRUE(conn.upgraded());
  for (int i = 0; i < 200 && !ws_->hub().clientById("app"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(ws_->hub().clientById("app"));
  // The peer reads nothing: a frame larger than the socket buffers keeps the writer busy.
  ws_->Send("app", Json{{"cmd", "player.next"}, {"data", std::string(32 << 20, 'x')}}.dump());
  std::vector<std::thread> senders;
  for (int i = 1; i <= 3; ++i) {
    senders.emplace_back([this, i] { ws_->Send("app", Push(i)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  conn.Reset();
  for (auto& t : senders) t.join();
  for (int i = 0; i < 200 && ws_->hub().clientById("app"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(ws_->hub().clientById("app"));
  // The frame whose write failed is lost; the ones behind it wait for the next connection. (Their
  // order is the senders' race; the order of returned frames is the hub test's.)
  auto held = ws_->hub().Get("app");
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{Push(1), Push(2), Push(3)}));
}

// A client without a writer: what reaches its queue stays there until it leaves.
class StuckClient : public rpc::Client {
 public:
  using rpc::Client::Client;
  void KickWriter() override { ++kicks; }
  std::atomic<int> kicks{0};
};

TEST(HubTest, FramesNotWrittenWhenTheClientLeavesGoBackToTheBufferInOrder) {
  rpc::WSServer ws("http://x", "t");
  auto c = std::make_shared<StuckClient>("app");
  ws.hub().Register(c);
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&ws, i] { ws.Send("app", Push(i)); });
    // Each sender's frame is queued (and the writer woken) before the next one starts.
    while (c->kicks < i + 1) std::this_thread::yield();
  }
  ws.hub().Unregister(c);
  for (auto& t : senders) t.join();  // the senders are released, not left waiting
  EXPECT_EQ(ws.hub().Get("app"), (std::vector<std::string>{Push(0), Push(1), Push(2)}));
  // A frame sent now queues behind them.
  ws.Send("app", Push(3));
  EXPECT_EQ(ws.hub().Get("app").back(), Push(3));
  // The next client of that id takes them all, in order.
  auto next = std::make_shared<StuckClient>("app");
  ws.hub().Register(next);
  EXPECT_TRUE(ws.hub().Get("app").empty());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(next->TakeFrame(), Push(i));
}

TEST(QueryTokenTest, TokensAreRandomAnd128Bits) {
  const std::string a = rpc::NewToken(), b = rpc::NewToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace omnel
