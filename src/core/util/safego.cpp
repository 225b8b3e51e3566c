#include "core/util/safego.h"

#include <execinfo.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "core/log/log.h"

namespace omnel::util {
namespace {

class InfoLogger : public Logger {
 public:
  void Printf(const std::string& message) override { log::Info(message); }
};

std::string StackText() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  char** symbols = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += symbols ? symbols[i] : fmt::format("{}", frames[i]);
    out.push_back('\n');
  }
  std::free(symbols);
  return out;
}

void Report(Logger* logger, const std::string& what) {
  const std::string message = fmt::format("recovered from unhandled panic:\n{}\nstack:\n{}\n", what, StackText());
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
  } catch (const std::exception& e) {
    Report(logger, e.what());
  } catch (const std::string& s) {
    Report(logger, s);
  } catch (const char* s) {
    Report(logger, s ? s : "");
  } catch (...) {
    Report(logger, "unknown exception");
  }
  return false;
}

void SafeGo(std::function<void()> fn, Logger* logger) {
  std::thread([fn = std::move(fn), logger] { RunGuarded(fn, logger); }).detach();
}

}  // namespace omnel::util
