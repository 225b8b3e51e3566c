// The entry: start-up on the main thread, the UI host call, then shut-down.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/electron/electron.h"
#include "app/entry.h"
#include "app/services.h"
#include "core/log/log.h"
#include "core/vars.h"

namespace {

// Leaves without running static destructors: tasks may still be running.
[[noreturn]] void Exit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace omnel;
  // Another instance that finds the lock held signals this one with SIGPIPE; it changes nothing.
  std::signal(SIGPIPE, SIG_IGN);

  app::parseFlags(argc, argv);
  app::setDataDir();
  app::lock();
  app::initLogger(vars::Debug ? log::Level::Debug : log::Level::Warning);

  app::InitServicesFirst();
  const app::ServerAddresses addresses = app::StartServers();
  log::Infof("[web] start listen to: {}", addresses.web);
  log::Infof("[ws]  start listen to: {}", addresses.ws);
  app::InitServicesSecond();

  const int status =
      electron::Run({app::appDir(), addresses.web, addresses.ws, vars::Debug ? "true" : "false"});

  app::WaitForUpdater();
  if (status != 0) Exit(status);

  app::ReleaseAudio();
  app::StopServers();
  app::CleanExit();
  ::unlink(app::lockFilePath.c_str());
  if (vars::RestartNeeded.load() > 0) app::restart();
  Exit(0);
}
