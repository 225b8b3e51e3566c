#pragma once
// Conversion between plain records and their Protocol Buffers messages, walking the record's
// field table by message field number through protobuf reflection.
//
// Value rules: integers, doubles (non-finite sent as 0), texts and booleans map to the scalar
// field of that number; ObjectId and ConvertibleBoolean to their one-field embedded messages;
// nested records to embedded messages; an integer field mapped to a google.protobuf.Timestamp is
// Unix milliseconds; a JSON value mapped to a google.protobuf.Struct is its object. An absent
// optional leaves the message field unset, and an unset message field reads back as absent.
#include <memory>
#include <string_view>

#include <google/protobuf/message.h>

#include "core/convert/fields.h"
#include "core/util/error.h"

namespace omnel::schema {

using ProtoMessage = google::protobuf::Message;

util::Error ToMessage(const convert::FieldTable& table, const void* rec, ProtoMessage& out);
util::Error FromMessage(const convert::FieldTable& table, void* rec, const ProtoMessage& in);

template <convert::Record T>
util::Error ToMessage(const T& rec, ProtoMessage& out) {
  return ToMessage(T::Fields(), &rec, out);
}
template <convert::Record T>
util::Error FromMessage(const ProtoMessage& in, T& rec) {
  return FromMessage(T::Fields(), &rec, in);
}

// A new empty message of a registered full name ("api.v1.Artist"); an error when none is known.
util::Result<std::unique_ptr<ProtoMessage>> NewMessage(std::string_view full_name);

// Unix milliseconds <-> google.protobuf.Timestamp fields.
void MillisToTimestamp(int64_t ms, ProtoMessage& ts);
int64_t TimestampToMillis(const ProtoMessage& ts);

}  // namespace omnel::schema
