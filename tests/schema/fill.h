/*
 * FillRecord gives each field a seed of 7, 14, 21 and so on, plus the nesting depth. FillValue
 * then writes a value chosen by the field's kind, recursing into optional, list and nested-record
 * contents.
 */
#pragma once
// Fills every field of a record with a distinct non-empty value, walking its field table, so that
// round trips show any field that a form drops or mixes up.
#include "core/convert/fields.h"
#include "schema/cbool/cbool.h"
#include "schema/objectid/objectid.h"

namespace omnel::testing {

// Declared ahead because FillRecord and FillValue call each other.
inline void FillValue(const convert::TypeOps& ops, void* p, int seed, int depth);

inline void FillRecord(const convert::FieldTable& t, void* rec, int depth = 0) {
  int seed = 1;
  // Example: at depth 1, the first two fields get seeds 1*7+1 = 8 and 2*7+1 = 15.
  for (const auto& f : t.fields) FillValue(*f.ops, f.Ptr(rec), seed++ * 7 + depth, depth);
}

inline void FillValue(const convert::TypeOps& ops, void* p, int seed, int depth) {
  using convert::Kind;
  switch (ops.kind) {
    case Kind::Bool: *static_cast<bool*>(p) = true; break;
    case Kind::Uint:
      // A 32-bit width gets a small value. Any other width is written through a 64-bit pointer.
      if (ops.bits == 32) *static_cast<uint32_t*>(p) = 1000u + seed;
      else *static_cast<uint64_t*>(p) = 1'700'000'000'000ull + seed;
      break;
    case Kind::Int:
      if (ops.bits == 32) *static_cast<int32_t*>(p) = -1000 - seed;
      else *static_cast<int64_t*>(p) = -1'700'000'000'000ll - seed;
      break;
    case Kind::Double: *static_cast<double*>(p) = seed + 0.25; break;
    // The trailing é puts a non-ASCII character into every filled string.
    case Kind::String: *static_cast<std::string*>(p) = "text-" + std::to_string(seed) + "-é"; break;
    case Kind::Value:
      // An ObjectId gets a fresh id. Any other value kind is written as a ConvertibleBoolean that
      // is true for even seeds.
      if (ops.type == typeid(objectid::ObjectId)) *static_cast<objectid::ObjectId*>(p) = objectid::ObjectId::New();
      else *static_cast<cbool::ConvertibleBoolean*>(p) = cbool::ConvertibleBoolean(seed % 2 == 0);
      break;
    case Kind::Optional: FillValue(*ops.elem, ops.emplace(p), seed, depth); break;
    case Kind::List:
      // Each list gets two elements, with seeds seed and seed+1.
      for (int i = 0; i < 2; ++i) FillValue(*ops.elem, ops.append(p), seed + i, depth);
      break;
    case Kind::Record: FillRecord(*ops.record(), p, depth + 1); break;
    case Kind::Any: *static_cast<Json*>(p) = Json{{"key" + std::to_string(seed), true}}; break;
    // Kinds not listed above are left untouched.
    default: break;
  }
}

}  // namespace omnel::testing
