/*
 * Runs client "main": a background task keeps a websocket connection open, checks each incoming
 * frame for the back end's exit order, and calls the given callback once when that order arrives.
 */
#include <chrono>
#include <thread>

#include "app/electron/host/host.h"
#include "core/server/ws_client.h"
#include "core/util/json.h"
#include "core/util/safego.h"

namespace omnel::uihost {

bool IsExitFrame(const std::string& frame) {
  auto j = util::ParseJson(frame);
  if (!j.ok() || !j->is_object()) return false;
  auto it = j->find("data");
  return it != j->end() && it->is_string() && it->get_ref<const std::string&>() == "app.exit();";
}

void StartMainClient(const std::string& ws, const std::string& token, std::function<void()> onExit) {
  const std::string target = "/?id=main&token=" + QueryEscape(token);
  util::SafeGo([ws, target, onExit = std::move(onExit)] {
    for (;;) {
      auto client = server::WSClient::Connect(ws, target);
      if (client.ok()) {
        for (;;) {
          auto frame = (*client)->Read(server::WSClient::kNoTimeout);
          if (!frame.ok()) break;
          if (IsExitFrame(*frame)) {
            onExit();
            return;
          }
        }
      }
      // After a failed connect or a read error the task waits one second and tries again; it
      // leaves the loop only after calling onExit.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
}

}  // namespace omnel::uihost
