#pragma once
// Credential values never reach the log: frames and parameters are masked before they are written.
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace omnel::rpc {

// A copy of the value with every credential member's value replaced, at any depth.
Json MaskCredentials(const Json& value);
// The same for a frame's text, also when it is not valid JSON.
std::string MaskFrameText(std::string_view text);
// JSON text of a masked value, for log fields.
std::string MaskedDump(const Json& value);

}  // namespace omnel::rpc
