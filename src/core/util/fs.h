#pragma once
// File-system questions answered with a plain yes or no.
#include <string>

namespace omnel::util {

// The shortest path naming the same place by lexical processing: repeated and trailing slashes
// dropped, "." removed, ".." resolved (never above the root of a rooted path); "." when empty.
std::string CleanPath(const std::string& path);

// True when the path (symbolic links followed) names an existing directory.
bool IsDir(const std::string& path);

}  // namespace omnel::util

#include <sys/types.h>

#include "core/util/error.h"

namespace omnel::util {

// Creates the folder and any missing parents with the mode (existing folders are left as they are).
Error MkdirAll(const std::string& path, mode_t mode);

// "op path: reason" for the current errno, as file errors read throughout the program.
Error PathError(const std::string& op, const std::string& path, int err);

}  // namespace omnel::util
