/*
 * NewService builds the service inside call_once, so every call returns the same pointer, which is
 * never deleted; Free reports no error.
 */
#include "audio/player/player.h"

#include <mutex>

namespace omnel::player {

util::Error AudioPlayer::Free() { return {}; }

Service* NewService() {
  static std::once_flag once;
  static Service* service = nullptr;
  std::call_once(once, [] {
    service = new Service{std::make_shared<AudioPlayer>(), std::make_shared<zelcloud::Client>()};
  });
  return service;
}

}  // namespace omnel::player
