#include "app/services.h"

// Placeholder bodies until the services exist.
namespace omnel::app {

void InitServicesFirst() {}
ServerAddresses StartServers() { return {}; }
void InitServicesSecond() {}
void WaitForUpdater() {}
void ReleaseAudio() {}
void StopServers() {}
void CleanExit() {}

}  // namespace omnel::app
