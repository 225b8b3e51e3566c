#include "core/rpc/mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

namespace omnel::rpc {
namespace {

constexpr std::string_view kMasked = "***";

// Member names compared in lower case without "_" and "-", so "access_token" and "accessToken" match.
constexpr std::array<std::string_view, 10> kCredentialKeys = {
    "token", "accesstoken", "refreshtoken", "idtoken", "cloudtoken",
    "authdata", "password", "secret", "clientsecret", "authorization"};

bool IsCredentialKey(std::string_view key) {
  std::string norm;
  norm.reserve(key.size());
  for (char c : key) {
    if (c == '_' || c == '-') continue;
    norm.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return std::find(kCredentialKeys.begin(), kCredentialKeys.end(), norm) != kCredentialKeys.end();
}

void MaskInPlace(Json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      Json& member = it.value();
      const bool empty = member.is_null() || (member.is_string() && member.get_ref<const std::string&>().empty());
      if (IsCredentialKey(it.key())) {
        if (!empty) member = kMasked;
      } else {
        MaskInPlace(member);
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) MaskInPlace(e);
  }
}

}  // namespace

Json MaskCredentials(const Json& value) {
  Json copy = value;
  MaskInPlace(copy);
  return copy;
}

std::string MaskFrameText(std::string_view text) {
  if (auto parsed = util::ParseJson(text); parsed.ok()) return MaskedDump(*parsed);
  // Not JSON: mask "key": "value" pairs that a reader would still recognise.
  static const std::regex pair(R"re("([A-Za-z_\-]*)"(\s*:\s*)("(?:[^"\\]|\\.)*"?|[^,{}\[\]\s"][^,}\]\s]*))re");
  std::string out;
  std::string rest(text);
  std::smatch m;
  while (std::regex_search(rest, m, pair)) {
    out += m.prefix().str();
    if (IsCredentialKey(m[1].str())) {
      out += "\"" + m[1].str() + "\"" + m[2].str() + "\"" + std::string(kMasked) + "\"";
    } else {
      out += m[0].str();
    }
    rest = m.suffix().str();
  }
  out += rest;
  return out;
}

std::string MaskedDump(const Json& value) {
  return MaskCredentials(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace omnel::rpc
