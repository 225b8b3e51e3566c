/*
 * Builds the C argument vector the UI host expects and calls it. The framework path, formed once
 * during static initialisation, goes first, followed by the caller's arguments. Each string is
 * copied into malloc'd memory, which Run frees after the host returns.
 */
#include "app/electron/electron.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/electron/host/host.h"

namespace omnel::electron {
namespace {

constexpr int kArgvSlots = 5;

std::string FormPath() {
  char buf[256];
  // With pathTmpl this gives "../Frameworks/Electron Framework.framework/Electron Framework", well
  // inside the 256-byte buffer.
  std::snprintf(buf, sizeof buf, pathTmpl, "Electron", "Electron");
  return buf;
}

char* CopyString(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

const std::string path = FormPath();

char** allocArgv(int n) {
  auto** argv = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<size_t>(n)));
  if (!argv) throw std::bad_alloc();
  return argv;
}

int Run(const std::vector<std::string>& args) {
  // Four arguments give argc 5 and fill every slot; a fifth is refused before anything is
  // allocated.
  if (args.size() + 1 > kArgvSlots) throw std::length_error("UI host takes at most four arguments");
  const int argc = static_cast<int>(args.size()) + 1;
  char** argv = allocArgv(kArgvSlots);
  argv[0] = CopyString(path);
  for (size_t i = 0; i < args.size(); ++i) argv[i + 1] = CopyString(args[i]);

  const int status = ElectronMain(argc, argv);

  for (int i = 0; i < argc; ++i) std::free(argv[i]);
  std::free(argv);
  return status;
}

}  // namespace omnel::electron
