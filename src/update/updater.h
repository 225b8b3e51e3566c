#pragma once
// The updater task started beside the interface.
#include <functional>

namespace omnel::update {

// Run as a task; calls done on every way out so that start-up's wait for it always ends.
void initUpdater(const std::function<void()>& done);

}  // namespace omnel::update
