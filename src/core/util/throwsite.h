#pragma once
// The stack of the most recent throw on the calling thread, so that a guard catching an exception
// far from where it was thrown can still show where it came from.
#include <cstddef>
#include <vector>

namespace omnel::util {

struct ThrowSite {
  const void* object = nullptr;  // the thrown object, to tell which throw the frames belong to
  std::vector<void*> frames;     // return addresses, the thrower's first
};

// The last throw of this thread (empty frames when nothing was thrown yet).
ThrowSite LastThrowSite();

}  // namespace omnel::util
