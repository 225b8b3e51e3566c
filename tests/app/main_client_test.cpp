/*
 * Tests the main client of the interface host. Only an exact exit frame counts. The client
 * connects to the websocket server with the token, registers as "main" and calls its quit callback
 * on that frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/electron/host/host.h"
#include "core/rpc/ws.h"
#include "core/server/server.h"

namespace omnel {
namespace {

TEST(MainClientTest, ExitFrameIsAFixedToken) {
  struct Case {
    std::string frame;
    bool exit;
  };
  // Only an object whose data is exactly "app.exit();" matches, and other keys may sit beside it.
  // Extra text, a leading space, an array or a bare string do not match.
  for (const auto& c : std::vector<Case>{{R"j({"data":"app.exit();"})j", true},
                                         {R"j({"cmd":"x","data":"app.exit();"})j", true},
                                         {R"j({"data":"app.exit(); require('fs')"})j", false},
                                         {R"j({"data":" app.exit();"})j", false},
                                         {R"j({"data":["app.exit();"]})j", false},
                                         {R"j("app.exit();")j", false},
                                         {"app.exit();", false}}) {
    EXPECT_EQ(uihost::IsExitFrame(c.frame), c.exit) << c.frame;
  }
}

TEST(MainClientTest, ConnectsAsMainWithTheTokenAndQuitsOnTheExitFrame) {
  const std::string token = rpc::NewToken();
  auto ws = std::make_shared<rpc::WSServer>("http://127.0.0.1:1", token);
  auto srv = server::ServeWebsocket(ws);
  ASSERT_TRUE(srv.ok());
  std::atomic<int> exits{0};
  uihost::StartMainClient((*srv)->Address(), token, [&] { ++exits; });
  // Waits up to five seconds for the client to connect and appear under the id main.
  for (int i = 0; i < 500 && !ws->hub().clientById("main"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ws->hub().clientById("main"));
  // Anything else leaves it running; the exit frame ends it once.
  ws->Send("main", R"j({"data":"app.exit(); x"})j");
  ws->Send("main", R"j({"data":"app.exit();"})j");
  for (int i = 0; i < 500 && exits == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Exactly one exit: the frame with trailing text did nothing.
  EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace omnel
