#include "app/commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#include "core/convert/fields.h"
#include "core/ebus/ebus.h"
#include "core/vars.h"

namespace omnel::app {
namespace {

struct NetStatusParams {
  bool Status = false;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{"netStatusParams", "", {convert::Field<&NetStatusParams::Status>("Status", "status")}};
    return t;
  }
};

}  // namespace

util::Result<Json> Quit::Execute(const rpc::Cmd&) {
  // Straight to standard error, not through the logger: the line must appear whatever the log level.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} app quit called\n", local);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return Json();
}

util::Result<Json> Info::Execute(const rpc::Cmd&) {
  return Json{
      {"version", vars::Version},
      {"channel", "beta"},
      {"environment", "production"},
      {"platform", "darwin"},
      {"arch", "amd64"},
      {"downloadUrl", fmt::format("https://{}/dl/omnel/beta/darwin/amd64", kReleaseHost)},
      {"latestReleaseUrl", fmt::format("https://{}/api/v1/releases/omnel/beta/latest", kReleaseHost)},
  };
}

util::Result<Json> NetStatus::Execute(const rpc::Cmd& cmd) {
  NetStatusParams p;
  if (util::Error e = convert::Decode(cmd.Params, p)) return e;
  ebus::Publish(ebus::EventNetworkStatus, p.Status);
  return Json();
}

util::Result<Json> Restart::Execute(const rpc::Cmd&) {
  vars::RestartNeeded.store(1);
  return Json();
}

std::vector<rpc::CmdPtr> Commands() {
  return {std::make_shared<Quit>(), std::make_shared<Info>(), std::make_shared<NetStatus>(),
          std::make_shared<Restart>()};
}

}  // namespace omnel::app
