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
#include <vector>

#include "core/log/log.h"
#include "core/util/error.h"
#include "core/util/throwsite.h"

#if OMNEL_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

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

#if OMNEL_HAVE_LIBBACKTRACE
void IgnoreError(void*, const char*, int) {}

backtrace_state* SymbolState() {
  // Built once; libbacktrace reads the debug information lazily and is safe across threads.
  static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
  return state;
}

struct Located {
  std::string function;
  std::string file;
  int line = 0;
};

// A call site may stand for several frames when functions were inlined into it.
std::vector<Located> Locate(uintptr_t pc) {
  std::vector<Located> out;
  backtrace_pcinfo(
      SymbolState(), pc,
      [](void* data, uintptr_t, const char* file, int line, const char* function) {
        if (function || file) {
          static_cast<std::vector<Located>*>(data)->push_back(
              {function ? Demangle(function) : std::string(), file ? file : "", line});
        }
        return 0;
      },
      IgnoreError, &out);
  return out;
}
#endif

// Without debug information: the exported symbol and the module.
std::string SymbolLine(void* frame) {
  Dl_info info{};
  // A return address points after the call; one byte back names the calling function reliably.
  void* pc = static_cast<char*>(frame) - 1;
  std::string function = "??";
  std::string module = "??";
  uintptr_t offset = 0;
  if (::dladdr(pc, &info)) {
    if (info.dli_fname) module = info.dli_fname;
    if (info.dli_sname) {
      function = Demangle(info.dli_sname);
      offset = reinterpret_cast<uintptr_t>(frame) - reinterpret_cast<uintptr_t>(info.dli_saddr);
    } else if (info.dli_fbase) {
      offset = reinterpret_cast<uintptr_t>(frame) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
  }
  return fmt::format("{}+{:#x} ({})", function, offset, module);
}

// Per frame the function, then its file and line indented on the next line when known.
std::string FormatFrames(void* const* frames, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
#if OMNEL_HAVE_LIBBACKTRACE
    const auto located = Locate(reinterpret_cast<uintptr_t>(frames[i]) - 1);
    bool named = false;
    for (const auto& l : located) {
      if (l.function.empty()) continue;
      named = true;
      out += l.function + "\n\t" + (l.file.empty() ? std::string("??") : l.file) + ":" + std::to_string(l.line) + "\n";
    }
    if (named) continue;
#endif
    out += SymbolLine(frames[i]) + "\n";
  }
  return out;
}

// The frames of the throw when the caught object is the last one thrown on this thread, else the
// frames of the catch (the guard itself), which still name the task.
std::string StackText(const void* caught) {
  ThrowSite site = LastThrowSite();
  if (!site.frames.empty() && (caught == nullptr || caught == site.object)) {
    return FormatFrames(site.frames.data(), static_cast<int>(site.frames.size()));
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
