#pragma once
// The machine's public IPv4 address as the network sees it.
#include <string>
#include <vector>

namespace omnel::util {

// Asks each endpoint in turn (GET; any status) and returns the first dotted-quad address found in a
// body, or the empty text. Failures are never reported.
std::string ExternalIP();
std::string ExternalIP(const std::vector<std::string>& endpoints);

// The endpoints ExternalIP() asks: the API host's echo path, then two public echo services.
// Replaceable (tests point them at local servers).
std::vector<std::string> ExternalIPEndpoints();
void SetExternalIPEndpoints(std::vector<std::string> endpoints);

// The first dotted-quad IPv4 address in the text, or the empty text.
std::string FindIPv4(const std::string& text);

}  // namespace omnel::util
