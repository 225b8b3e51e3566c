/*
 * Finds the machine's public IPv4 address by fetching each echo endpoint in order with libcurl and
 * taking the first dotted-quad found in a response body. The endpoint list is either the three
 * built-in URLs or a list installed with SetExternalIPEndpoints, kept under one mutex so that
 * reads and replacements from different threads do not race. When Get returns nothing after a
 * transport failure, or a body holds no address, ExternalIP moves on to the next endpoint. The
 * address regex is built once and shared by all callers.
 */
#include "core/util/externalip.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <regex>

#include "core/vars.h"

namespace omnel::util {
namespace {

std::mutex g_endpoints_mu;
// Empty until SetExternalIPEndpoints is called; once it is set, even an empty list replaces the
// defaults, so ExternalIP then asks nothing and returns the empty text.
std::optional<std::vector<std::string>> g_endpoints;

const std::regex& AddressPattern() {
  static const std::regex pattern(R"((\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}))");
  return pattern;
}
// Built before any call, as the callers may come from many tasks at once.
[[maybe_unused]] const std::regex& g_pattern_at_start = AddressPattern();

// libcurl write callback that appends each chunk to the std::string given as CURLOPT_WRITEDATA;
// returning size*n tells libcurl the whole chunk was accepted, and any other count would abort the
// transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The whole body of a GET, whatever the status; empty when no response came.
std::optional<std::string> Get(const std::string& url) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // A stalled echo service must not hold its caller for ever.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Without CURLOPT_FAILONERROR, curl_easy_perform fails only on transport errors, so a 404 or 500
  // body still reaches FindIPv4.
  if (rc != CURLE_OK) return std::nullopt;
  return body;
}

}  // namespace

std::string FindIPv4(const std::string& text) {
  std::smatch m;
  if (std::regex_search(text, m, AddressPattern())) return m[1].str();
  return {};
}

std::vector<std::string> ExternalIPEndpoints() {
  std::lock_guard lk(g_endpoints_mu);
  if (g_endpoints) return *g_endpoints;
  return {"https://" + vars::ApiServerAddress + "/v1/utils/external_ip", "https://api.ipify.org/",
          "https://ifconfig.me/ip"};
}

void SetExternalIPEndpoints(std::vector<std::string> endpoints) {
  std::lock_guard lk(g_endpoints_mu);
  g_endpoints = std::move(endpoints);
}

std::string ExternalIP() { return ExternalIP(ExternalIPEndpoints()); }

std::string ExternalIP(const std::vector<std::string>& endpoints) {
  for (const auto& url : endpoints) {
    const auto body = Get(url);
    if (!body) continue;
    if (std::string ip = FindIPv4(*body); !ip.empty()) return ip;
  }
  return {};
}

}  // namespace omnel::util
