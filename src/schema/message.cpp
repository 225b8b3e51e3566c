/*
 * Copies records between their field tables and protobuf messages through reflection, matching
 * each table entry to a message field by number. ToMessage and FromMessage walk a table, unwrap
 * lists and optionals, and hand single values to PutValue and GetValue, which choose by the
 * field's C++ type and then by the value's TypeOps kind or exact type. ObjectId and
 * ConvertibleBoolean travel as wrapper messages whose field 1 holds the bytes or the bool, integer
 * millisecond times as google.protobuf.Timestamp, JSON objects as google.protobuf.Struct, and
 * nested records recurse through their own tables. NewMessage creates the messages by name.
 */
#include "schema/message.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>

#include <cmath>
#include <cstring>

#include "schema/cbool/cbool.h"
#include "schema/objectid/objectid.h"

namespace omnel::schema {

using convert::Kind;
using convert::TypeOps;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;
using util::Error;

namespace {

constexpr std::string_view kTimestamp = "google.protobuf.Timestamp";
constexpr std::string_view kStruct = "google.protobuf.Struct";

// ----- integers of any width behind a TypeOps ---------------------------------------------------

int64_t ReadSigned(const TypeOps& ops, const void* p) {
  // Reads by the width the TypeOps records; any width other than 8, 16 or 32 is read as 64 bits.
  switch (ops.bits) {
    case 8: return *static_cast<const int8_t*>(p);
    case 16: return *static_cast<const int16_t*>(p);
    case 32: return *static_cast<const int32_t*>(p);
    default: return *static_cast<const int64_t*>(p);
  }
}

uint64_t ReadUnsigned(const TypeOps& ops, const void* p) {
  switch (ops.bits) {
    case 8: return *static_cast<const uint8_t*>(p);
    case 16: return *static_cast<const uint16_t*>(p);
    case 32: return *static_cast<const uint32_t*>(p);
    default: return *static_cast<const uint64_t*>(p);
  }
}

// Narrows by plain cast: storing 300 into 8 bits keeps the low byte, 44.
void StoreSigned(void* p, int64_t v, int bits) {
  switch (bits) {
    case 8: *static_cast<int8_t*>(p) = static_cast<int8_t>(v); break;
    case 16: *static_cast<int16_t*>(p) = static_cast<int16_t>(v); break;
    case 32: *static_cast<int32_t*>(p) = static_cast<int32_t>(v); break;
    default: *static_cast<int64_t*>(p) = v; break;
  }
}

void StoreUnsigned(void* p, uint64_t v, int bits) {
  switch (bits) {
    case 8: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
    case 16: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v); break;
    case 32: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v); break;
    default: *static_cast<uint64_t*>(p) = v; break;
  }
}

// Unsigned values pass through int64 bit for bit: 2^64-1 becomes -1, and the cast back to uint64
// in PutValue or StoreInteger restores 2^64-1.
int64_t AsSigned(const TypeOps& ops, const void* p) {
  return ops.kind == Kind::Int ? ReadSigned(ops, p) : static_cast<int64_t>(ReadUnsigned(ops, p));
}

// Non-Int kinds take the unsigned path, so callers check IsInteger first.
void StoreInteger(const TypeOps& ops, void* p, int64_t v) {
  if (ops.kind == Kind::Int) StoreSigned(p, v, ops.bits);
  else StoreUnsigned(p, static_cast<uint64_t>(v), ops.bits);
}

bool IsInteger(const TypeOps& ops) { return ops.kind == Kind::Int || ops.kind == Kind::Uint; }

// ----- JSON <-> google.protobuf.Value ------------------------------------------------------------

void JsonToValue(const Json& j, google::protobuf::Value& v);

// Clears first so the Struct ends with exactly the object's keys.
void JsonToStruct(const Json& j, google::protobuf::Struct& s) {
  s.clear_fields();
  for (auto it = j.begin(); it != j.end(); ++it) JsonToValue(it.value(), (*s.mutable_fields())[it.key()]);
}

void JsonToValue(const Json& j, google::protobuf::Value& v) {
  switch (j.type()) {
    case Json::value_t::null: v.set_null_value(google::protobuf::NULL_VALUE); break;
    case Json::value_t::boolean: v.set_bool_value(j.get<bool>()); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Value has only a double number kind, so every JSON number, integer or not, is stored as
    // double.
    case Json::value_t::number_float: v.set_number_value(j.get<double>()); break;
    case Json::value_t::string: v.set_string_value(j.get<std::string>()); break;
    case Json::value_t::object: JsonToStruct(j, *v.mutable_struct_value()); break;
    case Json::value_t::array: {
      auto* list = v.mutable_list_value();
      for (const auto& e : j) JsonToValue(e, *list->add_values());
      break;
    }
    // Types with no Value counterpart, such as binary or discarded, become null.
    default: v.set_null_value(google::protobuf::NULL_VALUE); break;
  }
}

Json ValueToJson(const google::protobuf::Value& v);

Json StructToJson(const google::protobuf::Struct& s) {
  Json out = Json::object();
  // The map has no order of its own; keys are written sorted.
  std::map<std::string, const google::protobuf::Value*> sorted;
  for (const auto& [k, val] : s.fields()) sorted[k] = &val;
  for (const auto& [k, val] : sorted) out[k] = ValueToJson(*val);
  return out;
}

Json ValueToJson(const google::protobuf::Value& v) {
  switch (v.kind_case()) {
    case google::protobuf::Value::kBoolValue: return v.bool_value();
    case google::protobuf::Value::kNumberValue: return v.number_value();
    case google::protobuf::Value::kStringValue: return v.string_value();
    case google::protobuf::Value::kStructValue: return StructToJson(v.struct_value());
    case google::protobuf::Value::kListValue: {
      Json a = Json::array();
      for (const auto& e : v.list_value().values()) a.push_back(ValueToJson(e));
      return a;
    }
    // Covers null_value and a Value with no kind set; both read back as JSON null.
    default: return nullptr;
  }
}

// ----- the walkers --------------------------------------------------------------------------------

Error Mismatch(const FieldDescriptor* fd, const TypeOps& ops) {
  return Error(fmt::format("field {} of type {} cannot hold a {} value", fd->full_name(), fd->type_name(), ops.name));
}

// Writes one value (never an absent optional) into a message field, or appends it to a repeated one.
Error PutValue(const TypeOps& ops, const void* p, ProtoMessage& msg, const FieldDescriptor* fd) {
  const Reflection* r = msg.GetReflection();
  const bool rep = fd->is_repeated();
  switch (fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      if (ops.kind != Kind::Bool) return Mismatch(fd, ops);
      rep ? r->AddBool(&msg, fd, *static_cast<const bool*>(p)) : r->SetBool(&msg, fd, *static_cast<const bool*>(p));
      return {};
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64:
    case FieldDescriptor::CPPTYPE_ENUM: {
      // Any integer kind and width goes into any integer or enum field, narrowed by cast: an int64
      // of 5000000000 stored into an int32 field wraps.
      if (!IsInteger(ops)) return Mismatch(fd, ops);
      const int64_t v = AsSigned(ops, p);
      switch (fd->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
          rep ? r->AddInt32(&msg, fd, static_cast<int32_t>(v)) : r->SetInt32(&msg, fd, static_cast<int32_t>(v));
          break;
        case FieldDescriptor::CPPTYPE_INT64: rep ? r->AddInt64(&msg, fd, v) : r->SetInt64(&msg, fd, v); break;
        case FieldDescriptor::CPPTYPE_UINT32:
          rep ? r->AddUInt32(&msg, fd, static_cast<uint32_t>(v)) : r->SetUInt32(&msg, fd, static_cast<uint32_t>(v));
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          rep ? r->AddUInt64(&msg, fd, static_cast<uint64_t>(v)) : r->SetUInt64(&msg, fd, static_cast<uint64_t>(v));
          break;
        default:
          rep ? r->AddEnumValue(&msg, fd, static_cast<int>(v)) : r->SetEnumValue(&msg, fd, static_cast<int>(v));
          break;
      }
      return {};
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      if (ops.kind != Kind::Double) return Mismatch(fd, ops);
      // The source width comes from the exact C++ type; a float member is widened to double before
      // the field's own width is applied.
      double d = ops.type == typeid(float) ? *static_cast<const float*>(p) : *static_cast<const double*>(p);
      if (!std::isfinite(d)) d = 0;  // as in the JSON and row forms
      if (fd->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
        rep ? r->AddFloat(&msg, fd, static_cast<float>(d)) : r->SetFloat(&msg, fd, static_cast<float>(d));
      } else {
        rep ? r->AddDouble(&msg, fd, d) : r->SetDouble(&msg, fd, d);
      }
      return {};
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      if (ops.kind != Kind::String) return Mismatch(fd, ops);
      const auto& s = *static_cast<const std::string*>(p);
      rep ? r->AddString(&msg, fd, s) : r->SetString(&msg, fd, s);
      return {};
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // For a singular field, obtaining the submessage already marks it present.
      ProtoMessage* sub = rep ? r->AddMessage(&msg, fd) : r->MutableMessage(&msg, fd);
      const Descriptor* sd = sub->GetDescriptor();
      const Reflection* sr = sub->GetReflection();
      // Exact-type checks come before the kind checks, so the two wrapper types never reach the
      // Record or Timestamp branches.
      if (ops.type == typeid(objectid::ObjectId)) {
        const auto& bytes = static_cast<const objectid::ObjectId*>(p)->GetId();
        // Field 1 of the wrapper receives the raw id bytes as a string.
        sr->SetString(sub, sd->FindFieldByNumber(1), std::string(bytes.begin(), bytes.end()));
        return {};
      }
      if (ops.type == typeid(cbool::ConvertibleBoolean)) {
        sr->SetBool(sub, sd->FindFieldByNumber(1), static_cast<const cbool::ConvertibleBoolean*>(p)->GetV());
        return {};
      }
      // The nested record is converted through its own table into the submessage, which ToMessage
      // clears first.
      if (ops.kind == Kind::Record) return ToMessage(*ops.record(), p, *sub);
      // Only integer members map onto a Timestamp, taken as milliseconds since 1970.
      if (sd->full_name() == kTimestamp && IsInteger(ops)) {
        MillisToTimestamp(AsSigned(ops, p), *sub);
        return {};
      }
      if (sd->full_name() == kStruct && ops.kind == Kind::Any) {
        const Json& j = *static_cast<const Json*>(p);
        // ToMessage already skips null, so arrays and scalars are what fail here.
        if (!j.is_object()) return Error(fmt::format("field {} needs a JSON object", fd->full_name()));
        auto* st = google::protobuf::DynamicCastToGenerated<google::protobuf::Struct>(sub);
        if (!st) return Error(fmt::format("field {} is no generated Struct", fd->full_name()));
        JsonToStruct(j, *st);
        return {};
      }
      return Mismatch(fd, ops);
    }
  }
  // Reached for field types the switch does not handle.
  return Mismatch(fd, ops);
}

// Reads one value of a message field (element `index` of a repeated one) into a plain value.
Error GetValue(const TypeOps& ops, void* p, const ProtoMessage& msg, const FieldDescriptor* fd, int index) {
  const Reflection* r = msg.GetReflection();
  const bool rep = fd->is_repeated();
  switch (fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      if (ops.kind != Kind::Bool) return Mismatch(fd, ops);
      *static_cast<bool*>(p) = rep ? r->GetRepeatedBool(msg, fd, index) : r->GetBool(msg, fd);
      return {};
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64:
    case FieldDescriptor::CPPTYPE_ENUM: {
      if (!IsInteger(ops)) return Mismatch(fd, ops);
      int64_t v = 0;
      switch (fd->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: v = rep ? r->GetRepeatedInt32(msg, fd, index) : r->GetInt32(msg, fd); break;
        case FieldDescriptor::CPPTYPE_INT64: v = rep ? r->GetRepeatedInt64(msg, fd, index) : r->GetInt64(msg, fd); break;
        case FieldDescriptor::CPPTYPE_UINT32:
          v = rep ? r->GetRepeatedUInt32(msg, fd, index) : r->GetUInt32(msg, fd);
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          // A uint64 above INT64_MAX becomes a negative int64 and is cast back by StoreInteger for
          // unsigned members, keeping every bit.
          v = static_cast<int64_t>(rep ? r->GetRepeatedUInt64(msg, fd, index) : r->GetUInt64(msg, fd));
          break;
        default: v = rep ? r->GetRepeatedEnumValue(msg, fd, index) : r->GetEnumValue(msg, fd); break;
      }
      StoreInteger(ops, p, v);
      return {};
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      if (ops.kind != Kind::Double) return Mismatch(fd, ops);
      double d;
      if (fd->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) d = rep ? r->GetRepeatedFloat(msg, fd, index) : r->GetFloat(msg, fd);
      else d = rep ? r->GetRepeatedDouble(msg, fd, index) : r->GetDouble(msg, fd);
      // A float member receives the value narrowed from double.
      if (ops.type == typeid(float)) *static_cast<float*>(p) = static_cast<float>(d);
      else *static_cast<double*>(p) = d;
      return {};
    }
    case FieldDescriptor::CPPTYPE_STRING:
      if (ops.kind != Kind::String) return Mismatch(fd, ops);
      *static_cast<std::string*>(p) = rep ? r->GetRepeatedString(msg, fd, index) : r->GetString(msg, fd);
      return {};
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const ProtoMessage& sub = rep ? r->GetRepeatedMessage(msg, fd, index) : r->GetMessage(msg, fd);
      const Descriptor* sd = sub.GetDescriptor();
      const Reflection* sr = sub.GetReflection();
      if (ops.type == typeid(objectid::ObjectId)) {
        const std::string bytes = sr->GetString(sub, sd->FindFieldByNumber(1));
        *static_cast<objectid::ObjectId*>(p) = objectid::ObjectId(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return {};
      }
      if (ops.type == typeid(cbool::ConvertibleBoolean)) {
        *static_cast<cbool::ConvertibleBoolean*>(p) = cbool::ConvertibleBoolean(sr->GetBool(sub, sd->FindFieldByNumber(1)));
        return {};
      }
      // Mirror of PutValue's record branch; the nested record is filled through its own table.
      if (ops.kind == Kind::Record) return FromMessage(*ops.record(), p, sub);
      if (sd->full_name() == kTimestamp && IsInteger(ops)) {
        StoreInteger(ops, p, TimestampToMillis(sub));
        return {};
      }
      if (sd->full_name() == kStruct && ops.kind == Kind::Any) {
        const auto* st = google::protobuf::DynamicCastToGenerated<google::protobuf::Struct>(&sub);
        if (!st) return Error(fmt::format("field {} is no generated Struct", fd->full_name()));
        *static_cast<Json*>(p) = StructToJson(*st);
        return {};
      }
      return Mismatch(fd, ops);
    }
  }
  return Mismatch(fd, ops);
}

// Returns null and fills err when the message lacks the entry's number, so one misnumbered entry
// fails the whole conversion with message, number and key named.
const FieldDescriptor* FieldFor(const convert::FieldTable& table, const convert::FieldDef& f, const ProtoMessage& msg,
                                Error& err) {
  const FieldDescriptor* fd = msg.GetDescriptor()->FindFieldByNumber(f.number);
  if (!fd) {
    err = Error(fmt::format("{} has no field number {} for {}.{}", msg.GetDescriptor()->full_name(), f.number,
                            table.type_name, f.key));
  }
  return fd;
}

}  // namespace

Error ToMessage(const convert::FieldTable& table, const void* rec, ProtoMessage& out) {
  // Cleared first so fields with no table entry, and absent optionals, end unset rather than
  // keeping earlier contents.
  out.Clear();
  for (const auto& f : table.fields) {
    // Number 0 marks an entry with no message field; it stays in the JSON and row forms only.
    if (f.number == 0) continue;
    Error err;
    const FieldDescriptor* fd = FieldFor(table, f, out, err);
    if (!fd) return err;
    const void* p = f.Ptr(rec);
    const TypeOps* ops = f.ops;
    // A repeated field needs a List member; each element is appended in order.
    if (fd->is_repeated()) {
      if (ops->kind != Kind::List) return Mismatch(fd, *ops);
      for (size_t i = 0, n = ops->size(p); i < n; ++i) OMNEL_TRY(PutValue(*ops->elem, ops->at(p, i), out, fd));
      continue;
    }
    if (ops->kind == Kind::Optional) {
      if (!ops->has_value(p)) continue;  // absent: left unset
      p = ops->get(p);
      ops = ops->elem;
    } else if (ops->kind == Kind::Any && static_cast<const Json*>(p)->is_null()) {
      // A null JSON member leaves the field unset rather than failing PutValue's object check.
      continue;
    }
    OMNEL_TRY(PutValue(*ops, p, out, fd));
  }
  return {};
}

// Every numbered entry is overwritten: absent optionals are reset and other members take the
// message's zero values, while entries numbered 0 keep what the record held.
Error FromMessage(const convert::FieldTable& table, void* rec, const ProtoMessage& in) {
  const Reflection* r = in.GetReflection();
  for (const auto& f : table.fields) {
    if (f.number == 0) continue;
    Error err;
    const FieldDescriptor* fd = FieldFor(table, f, in, err);
    if (!fd) return err;
    void* p = f.Ptr(rec);
    const TypeOps* ops = f.ops;
    if (fd->is_repeated()) {
      if (ops->kind != Kind::List) return Mismatch(fd, *ops);
      // Rebuild the list from the message's elements.
      OMNEL_TRY(ops->from_json(p, Json(nullptr)));
      // Each element is appended to the list, then filled in place from index i.
      for (int i = 0, n = r->FieldSize(in, fd); i < n; ++i) OMNEL_TRY(GetValue(*ops->elem, ops->append(p), in, fd, i));
      continue;
    }
    // Fields without presence, such as proto3 scalars, count as present and are read even when
    // zero.
    const bool present = !fd->has_presence() || r->HasField(in, fd);
    if (ops->kind == Kind::Optional) {
      if (!present) {
        // An absent field clears the optional rather than leaving an older value.
        ops->reset(p);
        continue;
      }
      // emplace provides storage for the inner value, which GetValue then overwrites.
      p = ops->emplace(p);
      ops = ops->elem;
    } else if (!present && fd->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // An absent Struct field gives JSON null, matching ToMessage, which skips null.
      if (ops->kind == Kind::Any) *static_cast<Json*>(p) = nullptr;
      else OMNEL_TRY(GetValue(*ops, p, in, fd, 0));  // the default instance gives the zero value
      continue;
    }
    OMNEL_TRY(GetValue(*ops, p, in, fd, 0));
  }
  return {};
}

util::Result<std::unique_ptr<ProtoMessage>> NewMessage(std::string_view full_name) {
  const Descriptor* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
  // Only types compiled into the generated pool are found; anything else fails with its name.
  if (!d) return Error(fmt::format("unknown message type {}", full_name));
  const ProtoMessage* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
  if (!proto) return Error(fmt::format("unknown message type {}", full_name));
  // The caller owns the new, empty message.
  return std::unique_ptr<ProtoMessage>(proto->New());
}

void MillisToTimestamp(int64_t ms, ProtoMessage& ts) {
  auto* t = google::protobuf::DynamicCastToGenerated<google::protobuf::Timestamp>(&ts);
  // Anything but a generated Timestamp is left unchanged, without error.
  if (!t) return;
  // Floor division keeps the nanoseconds within [0, 1e9) for times before 1970 as well.
  int64_t secs = ms / 1000;
  // Example: -1500 ms gives secs -1 and rem -500, adjusted to secs -2 and rem 500, that is -2 s
  // plus 500000000 ns.
  int64_t rem = ms % 1000;
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  t->set_seconds(secs);
  t->set_nanos(static_cast<int32_t>(rem * 1'000'000));
}

int64_t TimestampToMillis(const ProtoMessage& ts) {
  const auto* t = google::protobuf::DynamicCastToGenerated<google::protobuf::Timestamp>(&ts);
  // Returns 0 when ts is not a generated Timestamp.
  if (!t) return 0;
  // Inverse of MillisToTimestamp: -2 s plus 500000000 ns is -1500000000 ns, divided to -1500 ms;
  // sub-millisecond nanos are dropped by the integer division.
  return (static_cast<int64_t>(t->seconds()) * 1'000'000'000 + t->nanos()) / 1'000'000;
}

}  // namespace omnel::schema
