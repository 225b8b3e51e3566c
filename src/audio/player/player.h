#pragma once
// The player service: the audio player over the engine, and the shared file-cloud client.
#include <memory>

#include "cloud/zelcloud/client.h"
#include "core/util/error.h"

namespace omnel::player {

class AudioPlayer {
 public:
  // Releases the audio engine.
  util::Error Free();
};

struct Service {
  std::shared_ptr<AudioPlayer> Player;
  std::shared_ptr<zelcloud::Client> ZCClient;
};

// Once per process; nullptr when the audio engine cannot be initialised ("bass init error").
Service* NewService();

}  // namespace omnel::player
