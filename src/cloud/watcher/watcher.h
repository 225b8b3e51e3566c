#pragma once
// Watch folders that feed the upload queue; folders are watched only after a settings change.
namespace omnel::watcher {

class Service {};

// Once per process.
Service* New();

}  // namespace omnel::watcher
