/*
 * New returns a function-local static Service, built on the first call; every call gives the same
 * pointer.
 */
#include "cloud/watcher/watcher.h"

namespace omnel::watcher {

Service* New() {
  static Service service;
  return &service;
}

}  // namespace omnel::watcher
