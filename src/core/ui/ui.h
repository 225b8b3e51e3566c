#pragma once
// Messages pushed to the page without a request: "player.trackPlaying", "library.syncDone", ...
#include <string>

#include "core/util/json.h"

namespace omnel::ui {

using CmdType = std::string;
using CmdName = std::string;
using CmdFullName = std::string;

// A push: its full name and its data (null: the frame carries "cmd" only).
struct Message {
  CmdFullName Type;
  Json Data;
};

Message NewLibraryMessage(const CmdName& name, Json data = nullptr);
Message NewAccountMessage(const CmdName& name, Json data = nullptr);
Message NewInfoMessage(const CmdName& name, Json data = nullptr);
Message NewPlayerMessage(const CmdName& name, Json data = nullptr);
Message NewUpdateMessage(const CmdName& name, Json data = nullptr);
Message NewUploaderMessage(const CmdName& name, Json data = nullptr);

// Pushes to the page (client "app"), or holds the push until the page connects. Waits until the
// page's writer takes it. Data that cannot be encoded is dropped with a warning.
void SendMessage(const CmdFullName& name, const Json& data);
inline void SendMessage(const Message& m) { SendMessage(m.Type, m.Data); }

}  // namespace omnel::ui
