#pragma once
// Running a system command and reading what it prints.
#include <spawn.h>

#include <string>
#include <vector>

#include "core/util/error.h"

namespace omnel::util {

// Runs the program (looked up in PATH when the name has no '/') with the arguments and waits for it.
// Its standard output split at line feeds (CR LF counts as one) is the result; output ending with a
// line feed gives a last empty line. Not started, a non-zero status or a signal: an error, no lines.
Result<std::vector<std::string>> GetCommandOutput(const std::string& program, const std::vector<std::string>& args);

// Spawn attributes for a child of this program: the signals it ignores (SIGPIPE) are back to their
// defaults in the child. The caller destroys them.
void InitChildSpawnAttr(posix_spawnattr_t& attr);

}  // namespace omnel::util
