#pragma once
// Messages of the cloud's settings service (generated), and the helpers its callers use.
#include "proto/settings.pb.h"

namespace omnel::settingsv1 {

// Generated messages of package settings.v1.
namespace pb = ::settings::v1;

// The items of a list reply; an empty list for an absent reply.
const google::protobuf::RepeatedPtrField<pb::SettingsItem>& ItemsData(const pb::SettingsList* list);

}  // namespace omnel::settingsv1
