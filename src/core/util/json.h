#pragma once
// The one JSON type of the program: members keep their order (records are written in field order).
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/error.h"

namespace omnel {

using Json = nlohmann::ordered_json;

namespace util {

// Writes JSON as the rest of the system expects it: integral doubles as integers ("1", not "1.0"),
// other doubles in their shortest form. Fails on NaN or infinity.
Result<std::string> DumpJson(const Json& value);

// Parses text; a syntax error becomes an Error.
Result<Json> ParseJson(std::string_view text);

}  // namespace util
}  // namespace omnel
