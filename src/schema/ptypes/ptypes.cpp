/*
 * Parses 24-character hex identifiers and reads the wall clock in milliseconds.
 */
#include "schema/ptypes/ptypes.h"

#include <chrono>

namespace omnel::ptypes {

util::Result<objectid::ObjectId> ObjectIDFromHex(std::string_view text) {
  // The length is checked before decoding, so an odd or short text gets this error rather than the
  // decoder's.
  if (text.size() != 24) return util::Error("the provided hex string is not a valid ObjectID", util::ErrorKind::Invalid);
  std::vector<uint8_t> bytes;
  OMNEL_TRY(objectid::DecodeHex(text, bytes));
  return objectid::ObjectId(std::move(bytes));
}

}  // namespace omnel::ptypes

namespace omnel::helpers {

int64_t MillisecondsNow() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Integer division truncates, so 1,999,999 ns gives 1 ms.
  return ns / 1'000'000;
}

}  // namespace omnel::helpers
