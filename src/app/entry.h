#pragma once
// The steps of the program's entry: command line, data directory, single-instance lock, logger,
// application folder and restart. main() runs them in order on the main thread.
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/util/error.h"
#include "core/util/fs.h"

namespace omnel::app {

// The flags of the command line. Ends the process: 0 after "-version" or "-h"/"-help" (usage on
// standard error), 2 after a bad flag (message and usage on standard error).
void parseFlags(int argc, char** argv);

// Chooses vars::DataDir: ".omnel" in the home folder (created 0700), else "data" beside the
// executable, else the working directory.
void setDataDir();

// Path of the lock file, and the descriptor of the held lock (-1 when not held).
extern std::string lockFilePath;
extern int fileLock;

// Takes the single-instance lock in the data directory, or ends the process with status 1 after
// signalling the running instance.
void lock();

// Logging of the rest of the run: coloured to standard error in debug mode, else "logs/app.log".
void initLogger(log::Level level);

// The folder "../Resources/app" beside the executable, cleaned; fatal when the executable's path is
// unknown.
std::string appDir();

// Starts the executable anew without flags and ends with status 0; returns after logging when it
// cannot.
void restart();

// Building blocks, exposed for tests.
util::Result<std::string> ExecutablePath();
using util::CleanPath;
// Starts program (argv = the path alone, stdio and working directory inherited) without waiting.
util::Error StartDetached(const std::string& program);
// restart() for a given executable: starts it and ends with status 0, or logs and returns.
void RestartWith(const std::string& program);
// Whether pid is a running instance of this program (its executable has our executable's name).
bool IsRunningInstance(long pid);

}  // namespace omnel::app
