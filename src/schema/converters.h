#pragma once
// Command-parameter converters for the schema's value types: identifiers given as hex text and
// flags given as JSON booleans.
#include "core/convert/fields.h"

namespace omnel::schema {

// Text -> ObjectId through ObjectIDFromHex.
class stringToObjectIdConverter final : public convert::Converter {
 public:
  util::Result<std::any> Convert(const Json& value) const override;
  bool Match(std::type_index target, Json::value_t source) const override;
  std::string TypeName() const override { return "stringToObjectIdConverter"; }
};

// Boolean -> ConvertibleBoolean; never fails.
class boolToCBoolConverter final : public convert::Converter {
 public:
  util::Result<std::any> Convert(const Json& value) const override;
  bool Match(std::type_index target, Json::value_t source) const override;
  std::string TypeName() const override { return "boolToCBoolConverter"; }
};

// Hands both converters to the parameter decoder, stringToObjectIdConverter first. Called once at
// start-up; a second call changes nothing.
void RegisterConverters();

}  // namespace omnel::schema
