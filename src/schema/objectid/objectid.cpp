/*
 * Builds, prints and parses 12-byte identifiers: NewValue draws from one lazily created
 * per-process random source and counter, Hex writes bytes as lower-case digits, and the JSON,
 * database and text readers all go through DecodeHex, which reports bad bytes through InvalidByte.
 */
#include "schema/objectid/objectid.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <random>

namespace omnel::objectid {

using util::Error;

namespace {

// Five random bytes and a 24-bit counter start, seeded from two random_device draws joined into 64
// bits.
struct ProcessUnique {
  std::array<uint8_t, 5> random{};
  std::atomic<uint32_t> counter{0};
  ProcessUnique() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    for (auto& b : random) b = static_cast<uint8_t>(gen());
    counter.store(static_cast<uint32_t>(gen()) & 0xFFFFFF);
  }
};

// A function-local static, so the first caller from any thread creates it once under the
// language's initialisation guarantee.
ProcessUnique& Unique() {
  static ProcessUnique u;  // drawn once, before the first identifier
  return u;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Printable ASCII is quoted as itself and any other byte as two hex digits, so a newline reads as
// 0x0a.
Error InvalidByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return Error(fmt::format("invalid hexadecimal digit '{}'", c), util::ErrorKind::Invalid);
  return Error(fmt::format("invalid hexadecimal digit 0x{:02x}", u), util::ErrorKind::Invalid);
}

}  // namespace

// Each step decodes the pair ending at i, so "1f" gives one byte 0x1f; an empty text succeeds with
// no bytes, and "abc" yields 0xab, then checks 'c' and fails on the odd length.
Error DecodeHex(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 1;
  for (; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i - 1]);
    if (hi < 0) return InvalidByte(text[i - 1]);
    const int lo = HexDigit(text[i]);
    if (lo < 0) return InvalidByte(text[i]);
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (text.size() % 2 == 1) {
    if (HexDigit(text.back()) < 0) return InvalidByte(text.back());
    return Error("odd number of hexadecimal digits", util::ErrorKind::Invalid);
  }
  return {};
}

// The names follow SqlValue's alternative order, and any index beyond text is reported as blob.
const char* SqlKindName(const convert::SqlValue& v) {
  switch (v.index()) {
    case 0: return "NULL";
    case 1: return "integer";
    case 2: return "real";
    case 3: return "text";
    default: return "blob";
  }
}

ObjectIdValue ObjectId::NewValue() {
  ProcessUnique& u = Unique();
  const auto secs = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // fetch_add returns the old count, so the first identifier uses the start plus one; only its low
  // 24 bits are written, so the counter wraps silently.
  const uint32_t count = u.counter.fetch_add(1, std::memory_order_relaxed) + 1;
  ObjectIdValue v{};
  v[0] = static_cast<uint8_t>(secs >> 24);
  v[1] = static_cast<uint8_t>(secs >> 16);
  v[2] = static_cast<uint8_t>(secs >> 8);
  v[3] = static_cast<uint8_t>(secs);
  for (size_t i = 0; i < 5; ++i) v[4 + i] = u.random[i];
  v[9] = static_cast<uint8_t>(count >> 16);
  v[10] = static_cast<uint8_t>(count >> 8);
  v[11] = static_cast<uint8_t>(count);
  return v;
}

std::string ObjectId::Hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(id_.size() * 2);
  for (uint8_t b : id_) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

ObjectIdValue ObjectId::OID() const {
  ObjectIdValue v{};
  for (size_t i = 0; i < v.size() && i < id_.size(); ++i) v[i] = id_[i];
  return v;
}

// Any run of quotes at either end is stripped; decoding goes into a local vector, which is why a
// failure leaves id_ as it was.
Error ObjectId::UnmarshalJSON(std::string_view token) {
  while (!token.empty() && token.front() == '"') token.remove_prefix(1);
  while (!token.empty() && token.back() == '"') token.remove_suffix(1);
  std::vector<uint8_t> bytes;
  OMNEL_TRY(DecodeHex(token, bytes));
  id_ = std::move(bytes);
  return {};
}

// A number such as 12 becomes the text "12" and so one byte 0x12, while null fails on its 'n'.
Error ObjectId::FromJsonValue(const Json& in) {
  if (in.is_string()) return UnmarshalJSON(in.get_ref<const std::string&>());
  // Any other token is read by its text, as the raw reader would see it.
  return UnmarshalJSON(in.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Error ObjectId::Scan(const convert::SqlValue& v) {
  const auto* s = std::get_if<std::string>(&v);
  if (!s) return Error(fmt::format("can't scan {} type into *ObjectId type", SqlKindName(v)), util::ErrorKind::Invalid);
  return DecodeHex(*s, id_);
}

std::string Hex(const std::optional<ObjectId>& id) { return id ? id->Hex() : std::string(); }
ObjectIdValue OID(const std::optional<ObjectId>& id) { return id ? id->OID() : ObjectIdValue{}; }
ObjectId Copy(const std::optional<ObjectId>& id) { return id ? id->Copy() : ObjectId(ObjectIdValue{}); }
std::string Hex(const ObjectIdValue& v) { return ObjectId(v).Hex(); }

}  // namespace omnel::objectid
