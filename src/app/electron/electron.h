#pragma once
// The call into the UI host: the framework's path and up to four arguments, handed over as a
// C argument vector on the calling (main) thread.
#include <string>
#include <vector>

namespace omnel::electron {

// Where the framework lies, relative to the executable; both %s are the framework's name.
inline constexpr const char* pathTmpl = "../Frameworks/%s Framework.framework/%s Framework";
// pathTmpl with "Electron" in both places, formed once at start.
extern const std::string path;

// An array of n string pointers from the system allocator (malloc); the caller frees it.
char** allocArgv(int n);

// Calls the UI host with path followed by args (at most four) and returns its exit status.
int Run(const std::vector<std::string>& args);

}  // namespace omnel::electron
