#pragma once
// The identifier of every library item and user: bytes (12 for every identifier made here),
// with a JSON form (lower-case hex string), a database form (hex text) and a message form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/fields.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace omnel::objectid {

// The fixed 12-byte value form; all zero means none.
using ObjectIdValue = std::array<uint8_t, 12>;

class ObjectId {
 public:
  static constexpr const char* kTypeName = "ObjectId";

  ObjectId() = default;  // no bytes
  explicit ObjectId(std::vector<uint8_t> bytes) : id_(std::move(bytes)) {}
  explicit ObjectId(const ObjectIdValue& v) : id_(v.begin(), v.end()) {}

  // A new 12-byte identifier: Unix seconds (big-endian), a 5-byte per-process random value and a
  // 3-byte big-endian counter that starts at a random value. Safe from any thread.
  static ObjectIdValue NewValue();
  static ObjectId New() { return ObjectId(NewValue()); }

  std::string Hex() const;
  bool Equal(const ObjectId& other) const { return id_ == other.id_; }
  bool operator==(const ObjectId& other) const = default;
  // Exactly 12 bytes: the first 12 of this identifier, zero-filled after a shorter one.
  ObjectId Copy() const { return ObjectId(OID()); }
  ObjectIdValue OID() const;
  const std::vector<uint8_t>& GetId() const { return id_; }

  // The raw JSON token ("\"<hex>\"") and its reader: quotes are stripped from both ends and the
  // rest decoded as hex of either case; a failure leaves the identifier unchanged.
  std::string MarshalJSON() const { return "\"" + Hex() + "\""; }
  util::Error UnmarshalJSON(std::string_view token);
  // Database form: the hex text. Scan accepts only text; a bad digit leaves the bytes decoded
  // before it.
  convert::SqlValue Value() const { return Hex(); }
  util::Error Scan(const convert::SqlValue& v);

  // Forms used by the field tables.
  Json ToJsonValue() const { return Hex(); }
  util::Error FromJsonValue(const Json& in);
  convert::SqlValue ToSqlValue() const { return Value(); }
  util::Error FromSqlValue(const convert::SqlValue& v) { return Scan(v); }

 private:
  std::vector<uint8_t> id_;
};

// Forms of an identifier that may be absent.
std::string Hex(const std::optional<ObjectId>& id);          // "" when absent
ObjectIdValue OID(const std::optional<ObjectId>& id);        // all zero when absent
ObjectId Copy(const std::optional<ObjectId>& id);            // 12 zero bytes when absent
inline bool IsZero(const ObjectIdValue& v) { return v == ObjectIdValue{}; }
std::string Hex(const ObjectIdValue& v);

// Hex decoding shared by the identifier readers. On a bad digit or an odd length it fails and
// `out` holds the bytes decoded before the fault.
util::Error DecodeHex(std::string_view text, std::vector<uint8_t>& out);

// Name of a database value's kind for error texts ("NULL", "integer", "real", "text", "blob").
const char* SqlKindName(const convert::SqlValue& v);

}  // namespace omnel::objectid
