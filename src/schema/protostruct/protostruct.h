#pragma once
// Query documents of the cloud's find requests, composed in memory and sent as
// google.protobuf.Struct values.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <google/protobuf/struct.pb.h>

#include "core/util/error.h"

namespace omnel::protostruct {

struct Value;
// Keys are copied unchanged, operator keys such as "$gt" included.
using Document = std::map<std::string, Value>;

// A loosely typed value of a query document. Only none, text, booleans, signed 64-bit integers,
// floating-point numbers and nested documents can be encoded; the other kinds exist so that a
// caller's mistake is reported instead of silently converted.
struct Value {
  using Variant = std::variant<std::monostate, std::string, bool, int64_t, float, double, Document, uint64_t,
                               uint32_t, std::vector<Value>>;
  Variant v;

  Value() = default;
  Value(std::nullptr_t) {}                        // NOLINT(google-explicit-constructor)
  Value(const char* s) : v(std::string(s)) {}     // NOLINT(google-explicit-constructor)
  Value(std::string s) : v(std::move(s)) {}       // NOLINT(google-explicit-constructor)
  Value(bool b) : v(b) {}                         // NOLINT(google-explicit-constructor)
  Value(int64_t i) : v(i) {}                      // NOLINT(google-explicit-constructor)
  Value(float f) : v(f) {}                        // NOLINT(google-explicit-constructor)
  Value(double d) : v(d) {}                       // NOLINT(google-explicit-constructor)
  Value(Document d) : v(std::move(d)) {}          // NOLINT(google-explicit-constructor)
  Value(uint64_t u) : v(u) {}                     // NOLINT(google-explicit-constructor)
  Value(int i) : v(int64_t{i}) {}                 // NOLINT(google-explicit-constructor): literals
  Value(uint32_t u) : v(u) {}                     // NOLINT(google-explicit-constructor)
  Value(std::vector<Value> l) : v(std::move(l)) {}  // NOLINT(google-explicit-constructor)
};

// The Struct of a document; fails with "protostruct: unknown kind" when a value at any depth is of
// another kind than those above.
util::Result<google::protobuf::Struct> EncodeToStruct(const Document& doc);

}  // namespace omnel::protostruct
