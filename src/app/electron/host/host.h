#pragma once
// The UI host's entry. On this platform the host is our own: it runs the interface on the calling
// thread and returns its exit status when the interface quits.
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

// Escapes a query value: letters, digits and - _ . ~ stay, a blank becomes +, the rest %XX.
std::string QueryEscape(const std::string& value);

}  // namespace omnel::uihost
