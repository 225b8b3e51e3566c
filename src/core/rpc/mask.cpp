#include "core/rpc/mask.h"

#include <algorithm>
#include <array>
#include <cctype>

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
  // Not JSON: mask "key": value pairs that a reader would still recognise. One pass without
  // backtracking, so a frame of any length needs no more stack than a short one.
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto isOneOf = [](char c, std::string_view set) { return set.find(c) != std::string_view::npos; };
  // End of the string starting at the quote at `from`: just past its closing quote, or the end.
  auto stringEnd = [&](size_t from) {
    size_t i = from + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text.size());
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.push_back(text[i++]);
      continue;
    }
    const size_t keyEnd = stringEnd(i);
    const std::string_view token = text.substr(i, keyEnd - i);
    size_t sep = keyEnd;
    while (sep < text.size() && isSpace(text[sep])) ++sep;
    const bool isKey = token.size() >= 2 && token.back() == '"' && sep < text.size() && text[sep] == ':';
    if (!isKey || !IsCredentialKey(token.substr(1, token.size() - 2))) {
      out += token;
      i = keyEnd;
      continue;
    }
    size_t value = sep + 1;
    while (value < text.size() && isSpace(text[value])) ++value;
    size_t valueEnd = value;
    if (value < text.size() && text[value] == '"') {
      valueEnd = stringEnd(value);
    } else if (value < text.size() && !isOneOf(text[value], ",{}[]") && !isSpace(text[value])) {
      valueEnd = value + 1;
      while (valueEnd < text.size() && !isOneOf(text[valueEnd], ",}]") && !isSpace(text[valueEnd])) ++valueEnd;
    }
    out += text.substr(i, value - i);
    if (valueEnd > value) out += "\"" + std::string(kMasked) + "\"";
    i = valueEnd;
  }
  return out;
}

std::string MaskedDump(const Json& value) {
  return MaskCredentials(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace omnel::rpc
