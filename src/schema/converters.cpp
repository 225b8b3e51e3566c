/*
 * Defines the converters that turn JSON parameters into ObjectId and ConvertibleBoolean values and
 * registers both with the convert layer.
 */
#include "schema/converters.h"

#include "schema/cbool/cbool.h"
#include "schema/ptypes/ptypes.h"

namespace omnel::schema {

util::Result<std::any> stringToObjectIdConverter::Convert(const Json& value) const {
  if (!value.is_string()) return util::Error("stringToObjectIdConverter: not a text value", util::ErrorKind::Invalid);
  auto id = ptypes::ObjectIDFromHex(value.get_ref<const std::string&>());
  // Malformed hex fails with ObjectIDFromHex's own error.
  if (!id.ok()) return id.error();
  return std::any(std::move(id).value());
}

bool stringToObjectIdConverter::Match(std::type_index target, Json::value_t source) const {
  return target == std::type_index(typeid(objectid::ObjectId)) && source == Json::value_t::string;
}

util::Result<std::any> boolToCBoolConverter::Convert(const Json& value) const {
  // Any non-boolean input yields false rather than an error.
  return std::any(cbool::ConvertibleBoolean(value.is_boolean() && value.get<bool>()));
}

bool boolToCBoolConverter::Match(std::type_index target, Json::value_t source) const {
  return target == std::type_index(typeid(cbool::ConvertibleBoolean)) && source == Json::value_t::boolean;
}

void RegisterConverters() {
  // Order in the list is stringToObjectIdConverter first.
  convert::Register({std::make_shared<stringToObjectIdConverter>(), std::make_shared<boolToCBoolConverter>()});
}

}  // namespace omnel::schema
