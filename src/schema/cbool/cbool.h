#pragma once
// A flag of the library records ("isDeleted", "isCompilation", "partial") with a JSON form that
// also accepts 1/0 and yes/no tokens, a database form (integer 1 or 0) and a message form.
#include <string>
#include <string_view>

#include "core/convert/fields.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace omnel::cbool {

class ConvertibleBoolean {
 public:
  static constexpr const char* kTypeName = "ConvertibleBoolean";

  ConvertibleBoolean() = default;
  explicit ConvertibleBoolean(bool v) : v_(v) {}

  bool GetV() const { return v_; }
  bool operator==(const ConvertibleBoolean&) const = default;

  std::string MarshalJSON() const { return v_ ? "true" : "false"; }
  // Accepts "1", "y", "yes", "true" and "0", "n", "no", "false" in any case; quotes are not
  // removed, so a JSON string fails.
  util::Error UnmarshalJSON(std::string_view token);
  convert::SqlValue Value() const { return int64_t{v_ ? 1 : 0}; }
  // Sets false, then: an integer sets true when it is 1; any other kind of value fails.
  util::Error Scan(const convert::SqlValue& v);

  Json ToJsonValue() const { return v_; }
  util::Error FromJsonValue(const Json& in);
  convert::SqlValue ToSqlValue() const { return Value(); }
  util::Error FromSqlValue(const convert::SqlValue& v) { return Scan(v); }

 private:
  bool v_ = false;
};

}  // namespace omnel::cbool
