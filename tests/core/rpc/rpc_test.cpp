/*
 * Exercises the RPC layer end to end over WebSocket connections from WsFixture. It covers command
 * id parsing, reply shape, frames that lack a uuid or fail to decode, per-connection rate limiting
 * of library commands, command timeouts, concurrent requests on one connection, and credential
 * masking in logs and frames. Test commands are registered once for the suite, and
 * rpc::SetCommands adds a command object that supplies its own context. Replies are read in
 * arrival order, so a test that sends without reading relies on knowing which requests get
 * answered.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "core/log/log.h"
#include "core/rpc/cmd.h"
#include "core/rpc/mask.h"
#include "core/util/safego.h"
#include "core/rpc/test_commands.h"
#include "core/server/ws_fixture.h"

namespace omnel {
namespace {

using testing::WsFixture;

// Counts runs of rpctest.count across all tests, so each test compares against a value it read
// first rather than against zero.
std::atomic<int> g_counted{0};

// A command whose handler sleeps 2 s, while the context it supplies through ContextGetter is
// cancelled after 50 ms.
class CanceledContextCmd : public testing::FuncCmd, public rpc::ContextGetter {
 public:
  CanceledContextCmd()
      : FuncCmd("rpctest", "ownContext", [](const rpc::Cmd&) -> util::Result<Json> {
          std::this_thread::sleep_for(std::chrono::seconds(2));
          return Json("late");
        }) {}
  util::ContextPtr Context() override {
    auto ctx = util::Context::WithCancel(nullptr);
    // The 50 ms cancel runs on a separate task started by SafeGo, so Context returns at once.
    util::SafeGo([ctx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ctx->Cancel();
    });
    return ctx;
  }
};

class RpcTest : public WsFixture {
 protected:
  // Runs once before the suite's tests. The handlers echo params, count, return nothing, fail,
  // sleep 1 s or throw, and one library command is added for the rate limit.
  static void SetUpTestSuite() {
    testing::Register("rpctest", "echo", [](const rpc::Cmd& c) -> util::Result<Json> { return c.Params; });
    testing::Register("rpctest", "count", [](const rpc::Cmd&) -> util::Result<Json> {
      ++g_counted;
      return Json(g_counted.load());
    });
    testing::Register("rpctest", "nothing", [](const rpc::Cmd&) -> util::Result<Json> { return Json(); });
    testing::Register("rpctest", "fail", [](const rpc::Cmd&) -> util::Result<Json> {
      return util::Error("it broke");
    });
    testing::Register("rpctest", "slow", [](const rpc::Cmd&) -> util::Result<Json> {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return Json("late");
    });
    testing::Register("rpctest", "throws", [](const rpc::Cmd&) -> util::Result<Json> {
      throw std::runtime_error("boom");
    });
    testing::Register("library", "testTracks", [](const rpc::Cmd& c) -> util::Result<Json> { return c.Params; });
    rpc::SetCommands({std::make_shared<CanceledContextCmd>()});
  }
};

// Type is the text before the first dot, and Name is what follows up to any second dot. ID joins
// the two and leaves out an empty side. For example, "library.tracks.more" gives "library",
// "tracks" and "library.tracks".
TEST(CmdIdTest, TypeNameAndId) {
  struct Case {
    std::string cmd, type, name, id;
  };
  for (const auto& c : std::vector<Case>{{"library.tracks", "library", "tracks", "library.tracks"},
                                         {"library.tracks.more", "library", "tracks", "library.tracks"},
                                         {"tracks", "", "tracks", "tracks"},
                                         {"", "", "", ""},
                                         {".tracks", "", "tracks", "tracks"},
                                         {"library.", "library", "", "library"}}) {
    rpc::Cmd cmd{"", c.cmd, nullptr};
    EXPECT_EQ(cmd.Type(), c.type) << c.cmd;
    EXPECT_EQ(cmd.Name(), c.name) << c.cmd;
    EXPECT_EQ(cmd.ID(), c.id) << c.cmd;
  }
}

TEST_F(RpcTest, RepliesCarryDataOrErrorNeverBoth) {
  auto c = Connect();
  ASSERT_TRUE(c);
  struct Case {
    Json request;
    Json reply;
  };
  // Each reply keeps uuid and cmd and adds either data or error. A null result adds neither, and a
  // thrown exception becomes a fixed error text.
  const std::vector<Case> cases = {
      {{{"uuid", "1"}, {"cmd", "rpctest.echo"}, {"params", {{"a", "b"}}}},
       {{"uuid", "1"}, {"cmd", "rpctest.echo"}, {"data", {{"a", "b"}}}}},
      // The reply repeats the text as sent; the third part is ignored for the lookup.
      {{{"uuid", "2"}, {"cmd", "rpctest.echo.extra"}, {"params", {{"x", 1}}}},
       {{"uuid", "2"}, {"cmd", "rpctest.echo.extra"}, {"data", {{"x", 1}}}}},
      {{{"uuid", "3"}, {"cmd", "rpctest.nothing"}}, {{"uuid", "3"}, {"cmd", "rpctest.nothing"}}},
      {{{"uuid", "4"}, {"cmd", "rpctest.fail"}}, {{"uuid", "4"}, {"cmd", "rpctest.fail"}, {"error", "it broke"}}},
      {{{"uuid", "5"}, {"cmd", "tracks"}}, {{"uuid", "5"}, {"cmd", "tracks"}, {"error", "unknown command tracks"}}},
      {{{"uuid", "6"}, {"cmd", "rpctest.throws"}},
       {{"uuid", "6"}, {"cmd", "rpctest.throws"}, {"error", "command failed unexpectedly"}}},
  };
  for (const auto& tc : cases) EXPECT_EQ(Call(*c, tc.request), tc.reply) << tc.request.dump();
}

// Without a uuid the command still runs but gets no reply, so the count is polled for up to 1 s
// (200 × 5 ms).
TEST_F(RpcTest, RequestWithoutUuidRunsButIsNotAnswered) {
  auto c = Connect();
  ASSERT_TRUE(c);
  const int before = g_counted;
  // Send returns an error that is empty on success.
  ASSERT_FALSE(c->Send(Json{{"cmd", "rpctest.count"}}.dump()));
  for (int i = 0; i < 200 && g_counted == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_counted, before + 1);
  // The next frame on the wire is the reply to the next request, not one for the first.
  Json reply = Call(*c, {{"uuid", "after"}, {"cmd", "rpctest.echo"}});
  EXPECT_EQ(reply["uuid"], "after");
}

TEST_F(RpcTest, UndecodableFramesRunNothing) {
  auto c = Connect();
  ASSERT_TRUE(c);
  const int before = g_counted;
  // Not JSON, or no readable uuid: no reply.
  ASSERT_FALSE(c->Send("{not json"));
  // A numeric uuid counts as unreadable, so this frame, like the bad JSON and the array, gets no
  // reply.
  ASSERT_FALSE(c->Send(R"({"uuid":5,"cmd":"rpctest.count"})"));
  ASSERT_FALSE(c->Send(R"([1,2])"));
  // Readable uuid, a member of the wrong type: an error reply and no command.
  struct Case {
    std::string frame, uuid, error;
  };
  // Once the uuid can be read, a badly typed cmd or params yields an error reply naming the
  // member, with no data.
  for (const auto& tc : std::vector<Case>{
           {R"({"uuid":"a","cmd":7})", "a", "could not decode request: \"cmd\" is not a text"},
           {R"({"uuid":"b","cmd":"rpctest.count","params":[1]})", "b",
            "could not decode request: \"params\" is not an object"},
           {R"({"uuid":"c","cmd":"rpctest.count","params":"x"})", "c",
            "could not decode request: \"params\" is not an object"}}) {
    ASSERT_FALSE(c->Send(tc.frame));
    Json reply = ReadJson(*c);
    EXPECT_EQ(reply["uuid"], tc.uuid);
    EXPECT_EQ(reply["error"], tc.error);
    EXPECT_FALSE(reply.contains("data"));
  }
  // None of the six frames ran rpctest.count.
  EXPECT_EQ(g_counted, before);
}

// A library command is refused when the same params come again on the same connection within 1 s.
// Params compare by content, so key order and 50 versus 50.0 do not matter. Different values,
// another connection and other command types are not limited.
TEST_F(RpcTest, LibraryRateLimitPerConnectionWithKeysInAnyOrder) {
  auto c = Connect();
  auto other = Connect("main");
  ASSERT_TRUE(c && other);
  auto call = [&](server::WSClient& cl, const std::string& uuid, const Json& params) {
    return Call(cl, {{"uuid", uuid}, {"cmd", "library.testTracks"}, {"params", params}});
  };
  const Json p1 = Json::parse(R"({"limit":50,"sort":{"b":1,"a":2}})");
  const Json p1Reordered = Json::parse(R"({"sort":{"a":2,"b":1},"limit":50})");
  const auto first = std::chrono::steady_clock::now();
  EXPECT_FALSE(call(*c, "1", p1).contains("error"));
  EXPECT_EQ(call(*c, "2", p1Reordered)["error"], "command rate limit exceeded");
  // Integral numbers count the same whether written 50 or 50.0.
  EXPECT_EQ(call(*c, "3", Json::parse(R"({"limit":50.0,"sort":{"a":2,"b":1}})"))["error"],
            "command rate limit exceeded");
  EXPECT_FALSE(call(*c, "4", {{"limit", 51}}).contains("error"));
  EXPECT_FALSE(call(*other, "5", p1).contains("error"));
  // Other command types are never limited.
  EXPECT_FALSE(Call(*c, {{"uuid", "6"}, {"cmd", "rpctest.echo"}, {"params", p1}}).contains("error"));
  EXPECT_FALSE(Call(*c, {{"uuid", "7"}, {"cmd", "rpctest.echo"}, {"params", p1}}).contains("error"));
  // A refused repeat does not move the window: 1 second after the first accepted one it runs.
  std::this_thread::sleep_until(first + std::chrono::milliseconds(1100));
  EXPECT_FALSE(call(*c, "8", p1).contains("error"));
}

TEST_F(RpcTest, DeadlineEndsTheWaitAndDropsTheLateResult) {
  // The timeout is process-wide, so this test sets it before use and sets it again further down.
  rpc::SetCommandTimeout(std::chrono::milliseconds(200));
  auto c = Connect();
  ASSERT_TRUE(c);
  // The error alone shows that the wait ended before the command's result came.
  Json reply = Call(*c, {{"uuid", "s"}, {"cmd", "rpctest.slow"}});
  EXPECT_EQ(reply, (Json{{"uuid", "s"}, {"cmd", "rpctest.slow"}, {"error", "context deadline exceeded"}}));
  // The command's own context ends first: its error is the context's.
  rpc::SetCommandTimeout(std::chrono::seconds(5));
  // The command's own context is cancelled after 50 ms, well before the 5 s limit, so its error is
  // the one returned.
  reply = Call(*c, {{"uuid", "o"}, {"cmd", "rpctest.ownContext"}});
  EXPECT_EQ(reply["error"], "context canceled");
  // Nothing more arrives for either request once their commands end.
  EXPECT_EQ(c->Read(std::chrono::milliseconds(2500)).error().Kind(), util::ErrorKind::Deadline);
}

TEST_F(RpcTest, RequestsOfOneConnectionRunAtTheSameTime) {
  rpc::SetCommandTimeout(std::chrono::seconds(5));
  auto c = Connect();
  ASSERT_TRUE(c);
  // The echo is sent second but answered first, showing that the slow request does not hold up the
  // connection.
  ASSERT_FALSE(c->Send(Json{{"uuid", "slow"}, {"cmd", "rpctest.slow"}}.dump()));
  ASSERT_FALSE(c->Send(Json{{"uuid", "fast"}, {"cmd", "rpctest.echo"}}.dump()));
  EXPECT_EQ(ReadJson(*c)["uuid"], "fast");
  EXPECT_EQ(ReadJson(*c)["uuid"], "slow");
}

TEST_F(RpcTest, CredentialsNeverReachTheLog) {
  testing::LogCapture capture;
  auto c = Connect();
  ASSERT_TRUE(c);
  // A frame that fails to decode is logged whole; one that runs is logged with its parameters.
  ASSERT_FALSE(c->Send(R"({"uuid":"m","cmd":1,"params":{"accessToken":"SECRET-1"}})"));
  ReadJson(*c);
  ASSERT_FALSE(c->Send(R"({"uuid":"n","cmd":"rpctest.echo","params":{"account":{"refresh_token":"SECRET-2"}}})"));
  ReadJson(*c);
  // Truncated JSON with no uuid gets no reply, so a short sleep gives the log time to be written.
  ASSERT_FALSE(c->Send(R"({"cmd":"x","params":{"cloudToken":"SECRET-3")"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string text = capture.Text();
  EXPECT_NE(text.find("could not unmarshal message"), std::string::npos) << text;
  EXPECT_NE(text.find("command end"), std::string::npos) << text;
  // None of the three secrets may appear, whether nested in params or inside undecodable text.
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

// Members with credential names are masked wherever they sit, even inside arrays. An empty value
// stays empty, and token_type and expiry are left alone.
TEST(MaskTest, CredentialMembersAreMaskedAtAnyDepth) {
  const Json in = Json::parse(
      R"({"email":"a@b","cloudToken":"t1","OAuthToken":{"access_token":"t2","token_type":"bearer","expiry":"x"},)"
      R"("list":[{"password":"p"}],"empty":{"accessToken":""}})");
  const Json want = Json::parse(
      R"({"email":"a@b","cloudToken":"***","OAuthToken":{"access_token":"***","token_type":"bearer","expiry":"x"},)"
      R"("list":[{"password":"***"}],"empty":{"accessToken":""}})");
  EXPECT_EQ(rpc::MaskCredentials(in), want);
  // MaskFrameText works on raw text that need not parse. A quoted value with escaped quotes is
  // replaced whole, and the bare xyz becomes a quoted "***".
  EXPECT_EQ(rpc::MaskFrameText(R"({"a":1,"token": "abc\"def", "authData":xyz)"),
            R"({"a":1,"token": "***", "authData":"***")");
}

// A request frame that is not JSON may be as long as the size limit; masking it must not need a
// stack that grows with it (request tasks run on ordinary thread stacks).
TEST(MaskTest, LongUnreadableFrameIsMaskedOnASmallStack) {
  const std::string head = R"({"cmd":"x","params":{"title":")";
  // Just under 10240 bytes, with the secret near the end followed by a pad of escaped quotes.
  const std::string text =
      head + std::string(10240 - head.size() - 40, 'a') + R"(","accessToken":"SECRET-4","pad":"\"\")";
  std::string masked;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // std::thread offers no stack-size setting, so a raw pthread with a 512 KiB stack runs the
  // masking.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  // A captureless lambda converts to the function pointer pthread_create needs, and the pair
  // carries the input and output strings.
  auto run = [](void* arg) -> void* {
    auto* io = static_cast<std::pair<const std::string*, std::string*>*>(arg);
    *io->second = rpc::MaskFrameText(*io->first);
    return nullptr;
  };
  std::pair<const std::string*, std::string*> io{&text, &masked};
  ASSERT_EQ(pthread_create(&thread, &attr, run, &io), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(masked.find("SECRET"), std::string::npos);
  EXPECT_NE(masked.find(R"("accessToken":"***")"), std::string::npos);
  // Only the 8-byte secret changes, into the 3-byte "***", so every other byte is kept.
  EXPECT_EQ(masked.size(), text.size() - std::string("SECRET-4").size() + 3);
}

}  // namespace
}  // namespace omnel
