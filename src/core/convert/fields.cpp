/*
 * Describes records by field tables, where each field has a JSON key, a stored name, an optional
 * SQL column, flags and per-type operations. These tables drive moving records between JSON, a
 * stored JSON form keyed by field names, and SQL column values. ToJson and FromJson use keys
 * exactly and stop at the first error. Decode matches keys loosely and collects every failing
 * field. A process-wide converter registry decides which nested objects Decode treats as single
 * values. The detail functions do the primitive conversions: loose ones accept numbers, bools and
 * text, strict ones only integral numbers, and the SqlTo* ones read NULL as the zero value.
 */
#include "core/convert/fields.h"

#include <fmt/format.h>
#include <strings.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace omnel::convert {

using util::Error;

// ----- tables --------------------------------------------------------------------------------

const FieldDef* FieldTable::ByKey(std::string_view key) const {
  // A linear scan where the first match wins, so a repeated key hides the later fields that carry
  // it.
  for (const auto& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

const FieldDef* FieldTable::ByColumn(std::string_view column) const {
  // Fields without a column hold an empty column, so an empty query would otherwise match the
  // first of them.
  if (column.empty()) return nullptr;
  for (const auto& f : fields)
    if (f.column == column) return &f;
  return nullptr;
}

// Matches the stored name, the key that ToStored writes and FromStored reads back.
const FieldDef* FieldTable::ByName(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

namespace {
// Sizes are compared first, so strncasecmp checks exactly size bytes: "Title" equals "title", but
// "Title" does not equal "Titles".
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

// An exact match on key or name in the first pass beats any case-folded match. For example, if one
// field has key "id" and a later one has name "ID", the query "ID" picks the later field.
const FieldDef* FieldTable::ByKeyFold(std::string_view key) const {
  for (const auto& f : fields)
    if (f.key == key || f.name == key) return &f;
  for (const auto& f : fields)
    if (EqualFold(f.key, key) || EqualFold(f.name, key)) return &f;
  return nullptr;
}

// The first field flagged kPrimaryKey; nullptr when none is.
const FieldDef* FieldTable::PrimaryKey() const {
  for (const auto& f : fields)
    if (f.Has(kPrimaryKey)) return &f;
  return nullptr;
}

// Only fields that have a column, in table order; the pointers point into table.fields and stay
// valid while the table does.
std::vector<const FieldDef*> FieldTable::Columns() const {
  std::vector<const FieldDef*> out;
  for (const auto& f : fields)
    if (!f.column.empty()) out.push_back(&f);
  return out;
}

// ----- converters ------------------------------------------------------------------------------

namespace {
// Name and converter pairs in registration order; the shared_mutex lets lookups run together while
// Register takes it exclusively.
struct ConverterRegistry {
  std::shared_mutex mu;
  std::vector<std::pair<std::string, std::shared_ptr<Converter>>> items;
};
ConverterRegistry& Registry() {
  static ConverterRegistry r;
  return r;
}
}  // namespace

// Null entries are skipped, and a converter whose TypeName is already present is dropped, so the
// first registration of a name stays. Order matters because FindConverter returns the first match.
void Register(std::vector<std::shared_ptr<Converter>> converters) {
  auto& r = Registry();
  std::unique_lock lk(r.mu);
  for (auto& c : converters) {
    if (!c) continue;
    const std::string name = c->TypeName();
    bool present = false;
    // Also sees converters appended earlier in this same call, so duplicates within one batch are
    // dropped too.
    for (const auto& [n, _] : r.items) present = present || n == name;
    if (!present) r.items.emplace_back(name, std::move(c));
  }
}

// Returns the first registered converter whose Match accepts the target type and the JSON value
// kind, or nullptr. The shown code never removes an entry, so the returned pointer stays usable.
const Converter* FindConverter(std::type_index target, Json::value_t source) {
  auto& r = Registry();
  std::shared_lock lk(r.mu);
  for (const auto& [_, c] : r.items)
    if (c->Match(target, source)) return c.get();
  return nullptr;
}

// ----- records ---------------------------------------------------------------------------------

Json ToJson(const FieldTable& table, const void* rec) {
  // Builds an object keyed by field key, in table order; a later field with the same key
  // overwrites an earlier one.
  Json obj = Json::object();
  for (const auto& f : table.fields) {
    if (f.Has(kNoJson)) continue;
    const void* p = f.Ptr(rec);
    // With kOmitEmpty, an empty value leaves the key out entirely rather than writing an empty
    // value.
    if (f.Has(kOmitEmpty) && f.ops->is_empty(p)) continue;
    Json v;
    f.ops->to_json(p, v);
    obj[std::string(f.key)] = std::move(v);
  }
  // The hook runs last, so it sees and can change the whole finished object.
  if (table.after_json) table.after_json(rec, obj);
  return obj;
}

Error FromJson(const FieldTable& table, void* rec, const Json& in) {
  // Null input leaves the record untouched and succeeds; keys with no matching field, or whose
  // field is kNoJson, are ignored.
  if (in.is_null()) return {};
  if (!in.is_object()) return detail::TypeError("object", in);
  for (auto it = in.begin(); it != in.end(); ++it) {
    const FieldDef* f = table.ByKey(it.key());
    if (!f || f->Has(kNoJson)) continue;
    // Stops at the first failing field, so fields read before it keep their new values. The
    // message reads like: json: cannot read "year" of Track: <cause>.
    if (Error e = f->ops->from_json(f->Ptr(rec), it.value())) {
      return Error(fmt::format("json: cannot read \"{}\" of {}: {}", f->key, table.type_name, e.Text()),
                   util::ErrorKind::Invalid);
    }
  }
  return {};
}

namespace {
// Walks one JSON object level and appends one message per failing field to failures rather than
// stopping. The path is built from the table's keys, not the input's spelling, e.g. input
// "Audio"/"RATE" reports 'audio.rate'.
void DecodeInto(const FieldTable& table, void* rec, const Json& in, const std::string& prefix,
                std::vector<std::string>& failures) {
  for (auto it = in.begin(); it != in.end(); ++it) {
    const FieldDef* f = table.ByKeyFold(it.key());
    if (!f) continue;
    const std::string path = prefix.empty() ? std::string(f->key) : prefix + "." + std::string(f->key);
    // Nested records report each failing field on its own.
    if (f->ops->kind == Kind::Record && it.value().is_object() &&
        !FindConverter(f->ops->type, it.value().type())) {
      DecodeInto(*f->ops->record(), f->Ptr(rec), it.value(), path, failures);
      continue;
    }
    // Plain fields, and nested objects that a registered converter can take, are decoded as one
    // value; a failure is recorded and the loop goes on.
    if (Error e = f->ops->decode(f->Ptr(rec), it.value())) {
      failures.push_back(fmt::format("error decoding '{}': {}", path, e.Text()));
    }
  }
}
}  // namespace

// Unlike FromJson, this reads keys case-insensitively and reports every failure, while fields that
// did decode keep their values. Two failures give "2 error(s) decoding:\n\n* error decoding
// 'year': ...\n* error decoding 'audio.rate': ...", with a blank line after the header.
Error Decode(const FieldTable& table, void* rec, const Json& in) {
  if (in.is_null()) return {};
  if (!in.is_object()) return detail::TypeError("map", in);
  std::vector<std::string> failures;
  DecodeInto(table, rec, in, "", failures);
  if (failures.empty()) return {};
  std::string text = fmt::format("{} error(s) decoding:\n", failures.size());
  for (const auto& f : failures) text += "\n* " + f;
  return Error(text, util::ErrorKind::Invalid);
}

// The stored form keys records by field name and includes every field, ignoring kNoJson and
// kOmitEmpty. An empty optional becomes null, lists are written element by element, and anything
// else goes through the type's to_json.
Json ToStored(const TypeOps& ops, const void* v) {
  switch (ops.kind) {
    case Kind::Record: {
      Json obj = Json::object();
      for (const auto& f : ops.record()->fields) obj[std::string(f.name)] = ToStored(*f.ops, f.Ptr(v));
      return obj;
    }
    case Kind::Optional:
      return ops.has_value(v) ? ToStored(*ops.elem, ops.get(v)) : Json(nullptr);
    case Kind::List: {
      Json arr = Json::array();
      for (size_t i = 0; i < ops.size(v); ++i) arr.push_back(ToStored(*ops.elem, ops.at(v, i)));
      return arr;
    }
    default: {
      Json out;
      ops.to_json(v, out);
      return out;
    }
  }
}

// Reads the form ToStored writes. Record keys are matched by exact name and unknown names are
// skipped. An error is wrapped with "Type.name", so a nested failure carries a chain such as
// "Track.audio" around "Audio.rate". Null keeps a record as it was.
Error FromStored(const TypeOps& ops, void* v, const Json& in) {
  switch (ops.kind) {
    case Kind::Record: {
      if (in.is_null()) return {};
      if (!in.is_object()) return detail::TypeError("record", in);
      const FieldTable& table = *ops.record();
      for (auto it = in.begin(); it != in.end(); ++it) {
        const FieldDef* f = table.ByName(it.key());
        if (!f) continue;
        if (Error e = FromStored(*f->ops, f->Ptr(v), it.value())) {
          return Error::Wrap(fmt::format("{}.{}", table.type_name, f->name), e);
        }
      }
      return {};
    }
    case Kind::Optional: {
      if (in.is_null()) {
        ops.reset(v);
        return {};
      }
      // An existing value is reused, so nested fields absent from the input keep their old values;
      // otherwise a fresh value is made in place.
      void* inner = ops.has_value(v) ? const_cast<void*>(ops.get(v)) : ops.emplace(v);
      return FromStored(*ops.elem, inner, in);
    }
    case Kind::List: {
      // A null list is left to the list type's own from_json.
      if (in.is_null()) return ops.from_json(v, in);
      if (!in.is_array()) return detail::TypeError("list", in);
      // Reading an empty array first clears the list; each element is then appended and filled,
      // and the first failure stops with the earlier elements kept.
      OMNEL_TRY(ops.from_json(v, Json::array()));
      for (const auto& e : in) OMNEL_TRY(FromStored(*ops.elem, ops.append(v), e));
      return {};
    }
    default:
      return ops.from_json(v, in);
  }
}

namespace {
// Calls fn for each kSecret string field with a dotted name path such as "auth.token". fn gets a
// mutable reference, so it can rewrite the value in place. Records and present optionals are
// descended into; absent optionals and list elements are not visited.
void ForEachSecretIn(const FieldTable& table, void* rec, const std::string& prefix,
                     const std::function<void(const std::string&, std::string&)>& fn) {
  for (const auto& f : table.fields) {
    const std::string path = prefix + std::string(f.name);
    void* p = f.Ptr(rec);
    // Only a plain string field is reported; a kSecret field of another kind falls through and is
    // still descended into when it is a record.
    if (f.Has(kSecret) && f.ops->kind == Kind::String) {
      fn(path, *static_cast<std::string*>(p));
      continue;
    }
    const TypeOps* ops = f.ops;
    // One optional level is unwrapped, so an optional record is searched when it holds a value.
    if (ops->kind == Kind::Optional) {
      if (!ops->has_value(p)) continue;
      p = const_cast<void*>(ops->get(p));
      ops = ops->elem;
    }
    if (ops->kind == Kind::Record) ForEachSecretIn(*ops->record(), p, path + ".", fn);
  }
}
}  // namespace

void ForEachSecret(const FieldTable& table, void* rec,
                   const std::function<void(const std::string& path, std::string& value)>& fn) {
  ForEachSecretIn(table, rec, "", fn);
}

// Works on the key-based JSON form: it copies doc and replaces each secret value that is neither
// null nor an empty string with "***". For example, {"token":"abc"} becomes {"token":"***"}, while
// {"token":""} is left unchanged. A non-object input comes back as it is, which also covers a null
// nested optional.
Json MaskSecrets(const FieldTable& table, const Json& doc) {
  if (!doc.is_object()) return doc;
  Json out = doc;
  for (const auto& f : table.fields) {
    auto it = out.find(std::string(f.key));
    if (it == out.end()) continue;
    if (f.Has(kSecret)) {
      if (!(it->is_string() && it->get<std::string>().empty()) && !it->is_null()) *it = "***";
      continue;
    }
    const TypeOps* ops = f.ops;
    // Unwraps one optional level so optional records are masked too.
    if (ops->kind == Kind::Optional) ops = ops->elem;
    if (ops->kind == Kind::Record) *it = MaskSecrets(*ops->record(), *it);
  }
  return out;
}

SqlValue ColumnValue(const FieldDef& f, const void* rec) { return f.ops->to_sql(f.Ptr(rec)); }

// A failure is wrapped with the column name, e.g. column "year": <cause>.
Error SetColumn(const FieldDef& f, void* rec, const SqlValue& v) {
  if (Error e = f.ops->from_sql(f.Ptr(rec), v)) return Error::Wrap(fmt::format("column \"{}\"", f.column), e);
  return {};
}

// Kind names used in error messages; signed and unsigned integers both report as "integer".
std::string_view JsonKindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: return "invalid";
  }
  return "unknown";
}

// ----- primitive conversions ----------------------------------------------------------------

namespace detail {
namespace {

// Gives messages such as "value 300 out of range for uint8".
Error RangeError(const Json& in, std::string_view type, int bits) {
  return Error(fmt::format("value {} out of range for {}{}", in.dump(), type, bits), util::ErrorKind::Invalid);
}

// Half-open range: with bits 8 it is [-128, 128), so 127 fits and 128 does not. long double keeps
// the 2^63 bound exact.
bool FitsSigned(long double v, int bits) {
  const long double lo = -std::ldexp(1.0L, bits - 1);
  const long double hi = std::ldexp(1.0L, bits - 1);
  return v >= lo && v < hi;
}

// With bits 8 the range is [0, 256); any negative value fails.
bool FitsUnsigned(long double v, int bits) { return v >= 0 && v < std::ldexp(1.0L, bits); }

// Reads an integer whose base follows its prefix: 0x sixteen, 0b two, 0o or a leading 0 eight.
bool ParseIntText(const std::string& s, long double& out) {
  std::string t = s;
  bool neg = false;
  size_t i = 0;
  // At most one sign; it is applied to the finished value, e.g. "-0b101" gives -5.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  std::string digits = t.substr(i);
  int base = 10;
  // A prefix needs at least one digit after it. "0x1F" gives 31, while "0x" alone falls to the
  // leading-zero case with digits "x" and fails. A lone "0" stays decimal.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2;
    digits = digits.substr(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
    base = 8;
    digits = digits.substr(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    digits = digits.substr(1);
  }
  // A bare sign such as "+" or "-" leaves no digits and fails.
  if (digits.empty()) return false;
  long double v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // A digit beyond the base fails, e.g. "12a" in base 10 or "2" in base 2.
    if (d >= base) return false;
    v = v * base + d;
    // Past 1e30 the text counts as unreadable, so a very long number gives a parse error rather
    // than a range error.
    if (v > 1e30L) return false;
  }
  out = neg ? -v : v;
  return true;
}

// The numeric value of a loose integer source, as a long double (exact for 64-bit integers).
Error LooseIntegral(const Json& in, long double& out, std::string_view type, int bits) {
  switch (in.type()) {
    case Json::value_t::number_integer: out = static_cast<long double>(in.get<int64_t>()); return {};
    case Json::value_t::number_unsigned: out = static_cast<long double>(in.get<uint64_t>()); return {};
    case Json::value_t::number_float: {
      const double d = in.get<double>();
      if (!std::isfinite(d)) return RangeError(in, type, bits);
      // For example, 2.9 gives 2 and -2.9 gives -2; infinities and NaN give a range error instead.
      out = std::trunc(static_cast<long double>(d));  // the fraction is cut off
      return {};
    }
    case Json::value_t::boolean: out = in.get<bool>() ? 1 : 0; return {};
    case Json::value_t::string: {
      const std::string s = in.get<std::string>();
      // Empty text counts as 0, but text of blanks does not parse.
      if (s.empty()) {
        out = 0;
        return {};
      }
      if (!ParseIntText(s, out)) {
        return Error(fmt::format("cannot parse \"{}\" as {}", s, type), util::ErrorKind::Invalid);
      }
      return {};
    }
    default:
      // Any type name other than "int" is reported as "uint".
      return TypeError(type == "int" ? "int" : "uint", in);
  }
}

// Sign, digits with at most one point, and an optional exponent.
bool IsDecimalText(std::string_view s) {
  // Accepts "1.5e3", ".5" and "5.", but rejects ".", "1e", " 1" and "1.2.3"; for the last, the
  // loop stops at the second point, leaving text unread.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

}  // namespace

// Writes a finite double without an exponent, using the shortest round-trip digits from to_chars;
// non-finite values are formatted by fmt as they are. For example, 123.45 becomes "1.2345e+02", so
// digits is "12345" and point is 3, giving "123.45".
std::string PlainDecimal(double d) {
  if (!std::isfinite(d)) return fmt::format("{}", d);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // shortest digits: [-]d[.ddd]e±XX
  const size_t e = sci.find('e');
  const int exp = std::stoi(sci.substr(e + 1));
  std::string mant = sci.substr(0, e);
  const bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // The value is 0.digits times 10^(exp+1).
  const int point = exp + 1;
  std::string out;
  // For example, 1.5e-7 gives digits "15" and point -6, so six zeros follow "0.", giving
  // "0.00000015".
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return neg ? "-" + out : out;
}

// Invalid UTF-8 in a string is replaced rather than throwing. Text over 64 characters is cut to 61
// plus "...", so the shown value never exceeds 64.
Error TypeError(const char* want, const Json& got) {
  std::string shown = got.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (shown.size() > 64) shown = shown.substr(0, 61) + "...";
  return Error(fmt::format("expected type '{}', got unconvertible type '{}', value: '{}'", want, JsonKindName(got),
                           shown),
               util::ErrorKind::Invalid);
}

// Any nonzero number is true. Text must match one of the listed spellings exactly, with empty text
// meaning false, so "yes" or " true" is an error.
Error DecodeBool(bool& out, const Json& in) {
  switch (in.type()) {
    case Json::value_t::boolean: out = in.get<bool>(); return {};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out = in.get<double>() != 0; return {};
    case Json::value_t::string: {
      const std::string s = in.get<std::string>();
      static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
      static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False", ""};
      for (const char* t : kTrue)
        if (s == t) return (out = true), Error{};
      for (const char* f : kFalse)
        if (s == f) return (out = false), Error{};
      return Error(fmt::format("cannot parse \"{}\" as bool", s), util::ErrorKind::Invalid);
    }
    default: return TypeError("bool", in);
  }
}

// Reads loosely, then checks the width. For example, with bits 8, "0x80" is 128 and out of range,
// "-0x80" is -128 and fits, and 3.7 gives 3.
Error DecodeInt(int64_t& out, const Json& in, int bits) {
  long double v = 0;
  OMNEL_TRY(LooseIntegral(in, v, "int", bits));
  if (!FitsSigned(v, bits)) return RangeError(in, "int", bits);
  out = static_cast<int64_t>(v);
  return {};
}

// Negative sources, e.g. "-1" or -0.5 cut to -0, are checked against [0, 2^bits); "-1" fails the
// range check.
Error DecodeUint(uint64_t& out, const Json& in, int bits) {
  long double v = 0;
  OMNEL_TRY(LooseIntegral(in, v, "uint", bits));
  if (!FitsUnsigned(v, bits)) return RangeError(in, "uint", bits);
  out = static_cast<uint64_t>(v);
  return {};
}

// Numbers pass as they are and bools give 1 or 0; text is checked with IsDecimalText before
// strtod.
Error DecodeDouble(double& out, const Json& in) {
  switch (in.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out = in.get<double>(); return {};
    case Json::value_t::boolean: out = in.get<bool>() ? 1 : 0; return {};
    case Json::value_t::string: {
      const std::string s = in.get<std::string>();
      if (s.empty()) {
        out = 0;
        return {};
      }
      // Decimal notation only: no blanks, hexadecimal, "inf" or "nan" (a non-finite setting breaks JSON).
      if (!IsDecimalText(s)) return Error(fmt::format("cannot parse \"{}\" as float", s), util::ErrorKind::Invalid);
      errno = 0;
      char* end = nullptr;
      const double d = std::strtod(s.c_str(), &end);
      // IsDecimalText already ensures the whole text is read. Overflow such as "1e400" comes back
      // as infinity and fails here, while an underflow such as "1e-400" is finite and accepted.
      if (end != s.c_str() + s.size() || !std::isfinite(d)) {
        return Error(fmt::format("value \"{}\" out of range for float", s), util::ErrorKind::Invalid);
      }
      out = d;
      return {};
    }
    default: return TypeError("float", in);
  }
}

// Bools become "1" or "0", and floats go through PlainDecimal, so 1e21 gives 21 digits with no
// exponent. An array of integers 0 to 255 becomes raw bytes, e.g. [104,105] gives "hi"; one bad
// element fails the whole array.
Error DecodeString(std::string& out, const Json& in) {
  switch (in.type()) {
    case Json::value_t::string: out = in.get<std::string>(); return {};
    case Json::value_t::boolean: out = in.get<bool>() ? "1" : "0"; return {};
    case Json::value_t::number_integer: out = std::to_string(in.get<int64_t>()); return {};
    case Json::value_t::number_unsigned: out = std::to_string(in.get<uint64_t>()); return {};
    case Json::value_t::number_float: out = PlainDecimal(in.get<double>()); return {};
    case Json::value_t::array: {  // a list of bytes
      std::string s;
      for (const auto& e : in) {
        if (!e.is_number_integer() && !e.is_number_unsigned()) return TypeError("string", in);
        const int64_t b = e.get<int64_t>();
        if (b < 0 || b > 255) return TypeError("string", in);
        s.push_back(static_cast<char>(b));
      }
      out = std::move(s);
      return {};
    }
    default: return TypeError("string", in);
  }
}

namespace {
// The value of a number that must be integral (1.0 counts, 1.5 does not).
Error StrictIntegral(const Json& in, long double& v, const char* type) {
  // Unlike the loose readers, strings and bools are rejected, and a float counts only when it has
  // no fraction.
  if (!in.is_number()) return TypeError(type, in);
  if (in.is_number_float()) {
    const double d = in.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return TypeError(type, in);
    v = d;
  } else if (in.is_number_unsigned()) {
    v = static_cast<long double>(in.get<uint64_t>());
  } else {
    v = static_cast<long double>(in.get<int64_t>());
  }
  return {};
}
}  // namespace

// For example, with bits 16, 40000 is out of range, 2.0 gives 2, and "2" is a type error.
Error StrictInt(int64_t& out, const Json& in, int bits) {
  long double v = 0;
  OMNEL_TRY(StrictIntegral(in, v, "int"));
  if (!FitsSigned(v, bits)) return RangeError(in, "int", bits);
  out = static_cast<int64_t>(v);
  return {};
}

Error StrictUint(uint64_t& out, const Json& in, int bits) {
  long double v = 0;
  OMNEL_TRY(StrictIntegral(in, v, "uint"));
  if (!FitsUnsigned(v, bits)) return RangeError(in, "uint", bits);
  out = static_cast<uint64_t>(v);
  return {};
}

// A real is cut toward zero, e.g. 3.9 gives 3. Text goes through ParseIntText, so "0x10" gives 16
// and "3.5" fails; empty text gives 0.
Error SqlToInt(int64_t& out, const SqlValue& in) {
  if (std::holds_alternative<std::monostate>(in)) {
    out = 0;  // NULL reads as the zero value
    return {};
  }
  if (const auto* i = std::get_if<int64_t>(&in)) {
    out = *i;
    return {};
  }
  if (const auto* d = std::get_if<double>(&in)) {
    // Values at or beyond ±2^63, such as 9.3e18, fail the check.
    if (!std::isfinite(*d) || !FitsSigned(*d, 64)) return Error("integer column holds an out-of-range real");
    out = static_cast<int64_t>(*d);
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&in)) {
    long double v = 0;
    if (s->empty()) {
      out = 0;
      return {};
    }
    if (!ParseIntText(*s, v) || !FitsSigned(v, 64)) return Error("integer column holds text \"" + *s + "\"");
    out = static_cast<int64_t>(v);
    return {};
  }
  return Error("integer column holds a blob");
}

// Unlike DecodeDouble, text is parsed by strtod alone, so anything it accepts over the whole
// string passes, including leading blanks; empty text is an error here rather than 0.
Error SqlToDouble(double& out, const SqlValue& in) {
  if (std::holds_alternative<std::monostate>(in)) {
    out = 0;
    return {};
  }
  if (const auto* i = std::get_if<int64_t>(&in)) {
    out = static_cast<double>(*i);
    return {};
  }
  if (const auto* d = std::get_if<double>(&in)) {
    out = *d;
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&in)) {
    char* end = nullptr;
    const double d = std::strtod(s->c_str(), &end);
    if (s->empty() || end != s->c_str() + s->size()) return Error("real column holds text \"" + *s + "\"");
    out = d;
    return {};
  }
  return Error("real column holds a blob");
}

// NULL gives an empty string and integers give their decimal text. Reals use fmt's shortest form,
// which, unlike PlainDecimal, may have an exponent. Bytes are copied as they are.
Error SqlToString(std::string& out, const SqlValue& in) {
  if (std::holds_alternative<std::monostate>(in)) {
    out.clear();
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&in)) {
    out = *s;
    return {};
  }
  if (const auto* i = std::get_if<int64_t>(&in)) {
    out = std::to_string(*i);
    return {};
  }
  if (const auto* d = std::get_if<double>(&in)) {
    out = fmt::format("{}", *d);
    return {};
  }
  const auto& b = std::get<std::vector<uint8_t>>(in);
  out.assign(b.begin(), b.end());
  return {};
}

// NULL, and text that is empty after conversion, both give JSON null. Otherwise the column's text
// form is parsed, so an integer 5 gives the JSON number 5.
Error JsonTextToValue(const SqlValue& in, Json& out) {
  if (std::holds_alternative<std::monostate>(in)) {
    out = nullptr;
    return {};
  }
  std::string text;
  OMNEL_TRY(SqlToString(text, in));
  if (text.empty()) {
    out = nullptr;
    return {};
  }
  auto parsed = util::ParseJson(text);
  if (!parsed.ok()) return Error::Wrap("could not read JSON column", parsed.error());
  out = std::move(parsed).value();
  return {};
}

SqlValue JsonToText(const Json& v) {
  auto text = util::DumpJson(v);
  // If the value cannot be dumped, the column gets the text "null".
  return text.ok() ? SqlValue(std::move(text).value()) : SqlValue(std::string("null"));
}

// NaN and infinities become 0.0; every finite value passes through unchanged.
double FiniteOrZero(double d) { return std::isfinite(d) ? d : 0.0; }

}  // namespace detail
}  // namespace omnel::convert
