#include "core/util/safego.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>

#include "core/log/log.h"
#include "core/util/error.h"
#include "core/util/throwsite.h"

namespace omnel::util {
namespace {

class InfoLogger : public Logger {
 public:
  void Printf(const std::string& message) override { log::Info(message); }
};

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// One line per frame: function+offset (module) [address].
std::string FormatFrames(void* const* frames, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    // A return address points after the call; one byte back names the calling function reliably.
    void* pc = static_cast<char*>(frames[i]) - 1;
    std::string function = "??";
    std::string module = "??";
    uintptr_t offset = 0;
    if (::dladdr(pc, &info)) {
      if (info.dli_fname) module = info.dli_fname;
      if (info.dli_sname) {
        function = Demangle(info.dli_sname);
        offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_saddr);
      } else if (info.dli_fbase) {
        offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_fbase);
      }
    }
    out += fmt::format("#{} {}+{:#x} ({}) [{}]\n", i, function, offset, module, frames[i]);
  }
  return out;
}

// The frames of the throw when the caught object is the last one thrown on this thread, else the
// frames of the catch (the guard itself), which still name the task.
std::string StackText(const void* caught) {
  ThrowSite site = LastThrowSite();
  if (!site.frames.empty() && (caught == nullptr || caught == site.object)) {
    // Frame 0 is the recording hook itself.
    return FormatFrames(site.frames.data() + 1, static_cast<int>(site.frames.size()) - 1);
  }
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  return FormatFrames(frames, n);
}

void Report(Logger* logger, const std::string& what, const void* caught) {
  const std::string message =
      fmt::format("recovered from unhandled panic:\n{}\nstack:\n{}\n", what, StackText(caught));
  if (logger) {
    logger->Printf(message);
  } else {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

Logger* SharedLogger() {
  static InfoLogger logger;
  return &logger;
}

bool RunGuarded(const std::function<void()>& fn, Logger* logger) {
  try {
    fn();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must finish unwinding
  } catch (const std::exception& e) {
    Report(logger, e.what(), dynamic_cast<const void*>(&e));
  } catch (const Error& e) {
    Report(logger, e.Text(), &e);
  } catch (const std::string& s) {
    Report(logger, s, &s);
  } catch (const char* s) {
    Report(logger, s ? s : "", nullptr);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    Report(logger, type ? "exception of type " + Demangle(type->name()) : "unknown exception", nullptr);
  }
  return false;
}

void SafeGo(std::function<void()> fn, Logger* logger) {
  std::thread([fn = std::move(fn), logger] { RunGuarded(fn, logger); }).detach();
}

}  // namespace omnel::util
