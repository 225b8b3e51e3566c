/*
 * Builds push messages whose type is a group prefix and a command name joined by a dot, and sends
 * them to the page's client "app" through the RPC server. Send failures are logged as warnings,
 * not returned. At debug level, each push is also logged with its data masked.
 */
#include "core/ui/ui.h"

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/rpc/mask.h"
#include "core/rpc/ws.h"

namespace omnel::ui {
namespace {

Message Make(std::string_view type, const CmdName& name, Json data) {
  // "library" and "syncDone" give "library.syncDone".
  return Message{fmt::format("{}{}{}", type, ".", name), std::move(data)};
}

}  // namespace

Message NewLibraryMessage(const CmdName& name, Json data) { return Make("library", name, std::move(data)); }
Message NewAccountMessage(const CmdName& name, Json data) { return Make("account", name, std::move(data)); }
Message NewInfoMessage(const CmdName& name, Json data) { return Make("info", name, std::move(data)); }
Message NewPlayerMessage(const CmdName& name, Json data) { return Make("player", name, std::move(data)); }
Message NewUpdateMessage(const CmdName& name, Json data) { return Make("update", name, std::move(data)); }
// The prefix here is "upload".
Message NewUploaderMessage(const CmdName& name, Json data) { return Make("upload", name, std::move(data)); }

void SendMessage(const CmdFullName& name, const Json& data) {
  if (util::Error e = rpc::Server().SendMessage("app", "", name, data, "")) {
    log::Warn(e.Text());
  }
  if (log::Enabled(log::Level::Debug)) {
    // The doubled braces print literal braces: {player.trackPlaying <masked data>}.
    log::Debug(fmt::format("send a message to ui: {{{} {}}}", name, rpc::MaskedDump(data)));
  }
}

}  // namespace omnel::ui
