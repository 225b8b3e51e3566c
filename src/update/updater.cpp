#include "update/updater.h"

namespace omnel::update {

void initUpdater(const std::function<void()>& done) {
  // No update archive is ever pending here, so there is no hand-over to wait for.
  done();
}

}  // namespace omnel::update
