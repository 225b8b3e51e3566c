#include "core/util/throwsite.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <typeinfo>

namespace omnel::util {
namespace {

constexpr int kMaxFrames = 64;

struct Captured {
  const void* object = nullptr;
  void* frames[kMaxFrames];
  int count = 0;
};

thread_local Captured t_last;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow RealThrow() {
  static const CxaThrow real = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

}  // namespace

ThrowSite LastThrowSite() {
  ThrowSite site;
  site.object = t_last.object;
  site.frames.assign(t_last.frames, t_last.frames + t_last.count);
  return site;
}

}  // namespace omnel::util

// Every throw passes here first: the frames are recorded (raw addresses only, cheap), then the
// C++ runtime's own __cxa_throw does the rest.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using namespace omnel::util;
  t_last.object = object;
  t_last.count = ::backtrace(t_last.frames, kMaxFrames);
  // Start at the thrower: drop the frames of this hook (and of any layer wrapping backtrace).
  void* const thrower = __builtin_return_address(0);
  for (int i = 0; i < t_last.count; ++i) {
    if (t_last.frames[i] != thrower) continue;
    std::copy(t_last.frames + i, t_last.frames + t_last.count, t_last.frames);
    t_last.count -= i;
    break;
  }
  RealThrow()(object, type, destroy);
  __builtin_unreachable();
}
