#pragma once
// Tasks of the program's own start through SafeGo: a failure that escapes the task is caught,
// logged with its stack, and never ends the process.
#include <functional>
#include <string>

namespace omnel::util {

// The one operation SafeGo needs of a logger.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(const std::string& message) = 0;
};

// The program's shared logger, writing at level info.
Logger* SharedLogger();

// Starts fn in a new detached thread under the guard. Without a logger the guard's message goes
// to standard output.
void SafeGo(std::function<void()> fn, Logger* logger = SharedLogger());

// Runs fn on the calling thread under the same guard; true when it ended normally.
bool RunGuarded(const std::function<void()>& fn, Logger* logger = SharedLogger());

}  // namespace omnel::util
