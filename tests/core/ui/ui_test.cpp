/*
 * Checks the messages pushed to the page. Each constructor puts its kind and a dot before the
 * given name, and with no page connected the hub holds each frame under "app" in send order. A
 * frame is JSON with "cmd" and, only when data was given, "data". A message whose data cannot be
 * encoded is dropped.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/rpc/ws.h"
#include "core/ui/ui.h"

namespace omnel {
namespace {

TEST(UiPushTest, ConstructorsPutTheirTypeInFront) {
  struct Case {
    ui::Message m;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{ui::NewLibraryMessage("syncDone"), "library.syncDone"},
                                         {ui::NewAccountMessage("loggedIn"), "account.loggedIn"},
                                         {ui::NewInfoMessage("error"), "info.error"},
                                         {ui::NewPlayerMessage("trackPlaying"), "player.trackPlaying"},
                                         {ui::NewUpdateMessage("status"), "update.status"},
                                         {ui::NewUploaderMessage("updateItem"), "upload.updateItem"}}) {
    EXPECT_EQ(c.m.Type, c.want);
  }
}

// With no page connected, pushes are held for "app" in the order sent; their frames show the form.
TEST(UiPushTest, HeldPushFramesInOrderAndUnencodableDataDropped) {
  // Clearing "app" before and after keeps frames from other tests out of the comparison.
  auto& hub = rpc::Server().hub();
  hub.Delete("app");
  ui::SendMessage(ui::NewPlayerMessage("next"));
  ui::SendMessage(ui::NewPlayerMessage("trackPlaying", {{"id", "t1"}, {"position", 1.0}}));
  // NaN has no JSON form, so this frame is missing from the expected list.
  ui::SendMessage(ui::NewPlayerMessage("trackStall", {{"position", std::nan("")}}));
  ui::SendMessage(ui::NewLibraryMessage("syncDone", Json::array()));
  // The position 1.0 is written as 1, and an empty array still yields "data":[].
  EXPECT_EQ(hub.Get("app"), (std::vector<std::string>{
                                R"({"cmd":"player.next"})",
                                R"({"cmd":"player.trackPlaying","data":{"id":"t1","position":1}})",
                                R"({"cmd":"library.syncDone","data":[]})",
                            }));
  hub.Delete("app");
}

}  // namespace
}  // namespace omnel
