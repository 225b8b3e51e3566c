/*
 * Parses the flag's text tokens and scans its database integer.
 */
#include "schema/cbool/cbool.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "schema/objectid/objectid.h"

namespace omnel::cbool {

using util::Error;

Error ConvertibleBoolean::UnmarshalJSON(std::string_view token) {
  std::string lower(token);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Case is ignored, so "YES" and "True" become true; any other token, such as "2", fails and
  // leaves the value unchanged.
  if (lower == "1" || lower == "y" || lower == "yes" || lower == "true") {
    v_ = true;
    return {};
  }
  if (lower == "0" || lower == "n" || lower == "no" || lower == "false") {
    v_ = false;
    return {};
  }
  return Error(fmt::format("boolean unmarshal error: invalid input ({})", token), util::ErrorKind::Invalid);
}

Error ConvertibleBoolean::FromJsonValue(const Json& in) {
  // The value's compact text is parsed: JSON true or 1 succeed, but a string dumps with its quotes
  // and fails.
  return UnmarshalJSON(in.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Error ConvertibleBoolean::Scan(const convert::SqlValue& v) {
  v_ = false;
  if (const auto* i = std::get_if<int64_t>(&v)) {
    // An integer other than 1, such as 2, gives false without error.
    v_ = *i == 1;
    return {};
  }
  return Error(fmt::format("can't scan {} type into *ConvertibleBoolean type", objectid::SqlKindName(v)),
               util::ErrorKind::Invalid);
}

}  // namespace omnel::cbool
