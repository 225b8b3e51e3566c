/*
 * NewManager returns a function-local static, built on the first call; Start does nothing.
 */
#include "cloud/download/download.h"

namespace omnel::download {

void Manager::Start() {}

Manager* NewManager() {
  static Manager manager;
  return &manager;
}

}  // namespace omnel::download
