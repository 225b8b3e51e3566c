#include "app/services.h"

#include <future>
#include <memory>

#include "app/commands.h"
#include "app/electron/host/host.h"
#include "core/log/log.h"
#include "core/rpc/cmd.h"
#include "core/rpc/ws.h"
#include "core/server/server.h"
#include "core/util/safego.h"
#include "core/vars.h"
#include "efs/efs.h"

namespace omnel::app {
namespace {

// What start-up keeps for the shut-down.
struct Running {
  std::unique_ptr<server::Server> web;
  std::unique_ptr<server::Server> ws;
  std::future<void> updaterDone;
};

Running& State() {
  static Running r;
  return r;
}

}  // namespace

void InitServicesFirst() {
  rpc::SetCommands(Commands());
}

ServerAddresses StartServers() {
  auto web = server::RunFileServer(efs::WebEFS());
  if (!web.ok()) log::Fatal("could not run file server", {{"error", web.error()}});
  State().web = std::move(*web);
  ServerAddresses out;
  out.web = vars::DebugAppAddr.empty() ? State().web->Address() : vars::DebugAppAddr;
  out.token = rpc::NewToken();
  State().ws = server::RunWSServer(out.web, out.token);
  out.ws = State().ws->Address();
  uihost::SetSessionToken(out.token);
  return out;
}

void InitServicesSecond() {
  auto done = std::make_shared<std::promise<void>>();
  State().updaterDone = done->get_future();
  util::SafeGo([done] { done->set_value(); });
}

void WaitForUpdater() {
  if (State().updaterDone.valid()) State().updaterDone.wait();
}

void ReleaseAudio() {}

void StopServers() {
  if (State().ws) State().ws->Shutdown();
  if (State().web) State().web->Shutdown();
}

void CleanExit() {}

}  // namespace omnel::app
