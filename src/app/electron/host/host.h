#pragma once
// The UI host's entry. On this platform the host is our own: it runs the interface on the calling
// thread and returns its exit status when the interface quits.
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" int ElectronMain(int argc, char** argv);

namespace omnel::uihost {

// Environment variable that makes the headless host quit at once with the given status.
inline constexpr const char* kExitStatusEnv = "OMNEL_UI_EXIT_STATUS";

// The page's address: "http://" + web address + "/" with the query parameters in order
// (e.g. {"ws", websocket address}), each value escaped for a query.
std::string PageAddress(const std::string& web, const std::vector<std::pair<std::string, std::string>>& query);

// The per-run secret the page and client "main" present on the websocket; set before the host runs.
void SetSessionToken(std::string token);

// True for the back end's order to quit: a frame whose "data" is the text "app.exit();". The text is
// a fixed token compared as it stands, never run as script.
bool IsExitFrame(const std::string& frame);

// Keeps client "main" connected to the websocket at ws (reconnecting when the connection drops) and
// calls onExit when the back end sends the exit frame.
void StartMainClient(const std::string& ws, const std::string& token, std::function<void()> onExit);

// Escapes a query value: letters, digits and - _ . ~ stay, a blank becomes +, the rest %XX.
std::string QueryEscape(const std::string& value);

}  // namespace omnel::uihost
