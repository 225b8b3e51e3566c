/*
 * Turns a query document into a google.protobuf.Struct by visiting each value with ValueEncoder,
 * which writes one google.protobuf.Value and calls back into Encode for nested documents; Encode
 * is declared first for that recursion.
 */
#include "schema/protostruct/protostruct.h"

namespace omnel::protostruct {

namespace {

util::Error Encode(const Document& doc, google::protobuf::Struct& out);

struct ValueEncoder {
  google::protobuf::Value& out;

  // A none value becomes an explicit null entry, not an absent key.
  util::Error operator()(std::monostate) const {
    out.set_null_value(google::protobuf::NULL_VALUE);
    return {};
  }
  util::Error operator()(const std::string& s) const {
    out.set_string_value(s);
    return {};
  }
  util::Error operator()(bool b) const {
    out.set_bool_value(b);
    return {};
  }
  util::Error operator()(int64_t i) const {
    out.set_number_value(static_cast<double>(i));  // exact up to 2^53
    return {};
  }
  util::Error operator()(float f) const {
    out.set_number_value(static_cast<double>(f));
    return {};
  }
  util::Error operator()(double d) const {
    out.set_number_value(d);
    return {};
  }
  util::Error operator()(const Document& d) const { return Encode(d, *out.mutable_struct_value()); }
  // Unsigned integers and lists: the caller built a document the cloud's queries never use.
  template <class Other>
  util::Error operator()(const Other&) const {
    return util::Error("protostruct: unknown kind", util::ErrorKind::Invalid);
  }
};

// fields[key] creates the slot before visiting, so keys earlier in map order are already filled
// when a later value fails; EncodeToStruct then drops the partial Struct.
util::Error Encode(const Document& doc, google::protobuf::Struct& out) {
  auto& fields = *out.mutable_fields();
  for (const auto& [key, value] : doc) OMNEL_TRY(std::visit(ValueEncoder{fields[key]}, value.v));
  return {};
}

}  // namespace

util::Result<google::protobuf::Struct> EncodeToStruct(const Document& doc) {
  google::protobuf::Struct out;
  OMNEL_TRY(Encode(doc, out));
  return out;
}

}  // namespace omnel::protostruct
