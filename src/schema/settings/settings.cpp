/*
 * Gives a list reply's items, falling back to the generated default instance's empty items for
 * null.
 */
#include "schema/settings/settings.h"

namespace omnel::settingsv1 {

const google::protobuf::RepeatedPtrField<pb::SettingsItem>& ItemsData(const pb::SettingsList* list) {
  return list ? list->items() : pb::SettingsList::default_instance().items();
}

}  // namespace omnel::settingsv1
