#pragma once
// Reading an identifier from its 24-character text form, and the millisecond clock of the records.
#include <cstdint>
#include <string_view>

#include "core/util/error.h"
#include "schema/objectid/objectid.h"

namespace omnel::ptypes {

// 24 hex digits of either case give the 12 bytes; any other length fails with
// "the provided hex string is not a valid ObjectID", a bad digit with the hex decoder's error.
util::Result<objectid::ObjectId> ObjectIDFromHex(std::string_view text);

}  // namespace omnel::ptypes

namespace omnel::helpers {

// Unix time in milliseconds (nanoseconds divided by 1,000,000, truncated toward zero).
int64_t MillisecondsNow();

}  // namespace omnel::helpers
