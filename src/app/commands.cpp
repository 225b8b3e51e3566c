/*
 * Implements the handlers for the commands declared in the header. A handler that takes parameters
 * decodes cmd.Params into a small struct described by its field table and returns the decode error
 * before touching any store. Handlers that need settings or app data fetch the store singleton on
 * each call and return an Unavailable error when it is null. Commands that only act return null
 * Json.
 */
#include "app/commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "core/appdata/appdata.h"
#include "core/convert/fields.h"
#include "core/settings/settings.h"
#include "core/ebus/ebus.h"
#include "core/vars.h"

namespace omnel::app {
namespace {

// Each params struct maps its member to the lowercase key read from the command's params, such as
// "status".
struct NetStatusParams {
  bool Status = false;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{"netStatusParams", "", {convert::Field<&NetStatusParams::Status>("Status", "status")}};
    return t;
  }
};

struct SetSettingsParams {
  std::map<std::string, Json> Settings;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{
        "setSettingsParams", "", {convert::Field<&SetSettingsParams::Settings>("Settings", "settings")}};
    return t;
  }
};

struct KeyParams {
  std::string Key;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{"keyParams", "", {convert::Field<&KeyParams::Key>("Key", "key")}};
    return t;
  }
};

struct SetDataParams {
  std::string Key;
  std::map<std::string, Json> Data;
  static const convert::FieldTable& Fields() {
    static const convert::FieldTable t{"setDataParams",
                                       "",
                                       {convert::Field<&SetDataParams::Key>("Key", "key"),
                                        convert::Field<&SetDataParams::Data>("Data", "data")}};
    return t;
  }
};

// Copies the map into a JSON object; an empty map gives an empty object, not null.
Json ToObject(const std::map<std::string, Json>& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

// For what = "settings", the message is "settings store is not open", with kind Unavailable.
util::Error NoStore(std::string_view what) {
  return util::Error(fmt::format("{} store is not open", what), util::ErrorKind::Unavailable);
}

}  // namespace

// Only writes a timestamped line and returns null Json; nothing here stops the program.
// localtime_r fills a local tm, so concurrent calls share no buffer.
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

// Apart from vars::Version, every value is a fixed string, and both addresses are built from
// kReleaseHost.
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
  // Publishing happens only after a successful decode.
  ebus::Publish(ebus::EventNetworkStatus, p.Status);
  return Json();
}

util::Result<Json> Restart::Execute(const rpc::Cmd&) {
  // Only stores 1 in the atomic flag and returns null Json.
  vars::RestartNeeded.store(1);
  return Json();
}

util::Result<Json> Settings::Execute(const rpc::Cmd&) {
  settings::Store* store = settings::Instance();
  if (!store) return NoStore("settings");
  return settings::PublicJson(store->GetSettings());
}

util::Result<Json> SetSettings::Execute(const rpc::Cmd& cmd) {
  SetSettingsParams p;
  // Parameters are decoded before the store is looked up, so malformed input reports a decode
  // error even when the store is closed.
  if (util::Error e = convert::Decode(cmd.Params, p)) return e;
  settings::Store* store = settings::Instance();
  if (!store) return NoStore("settings");
  if (util::Error e = store->SetSettings(ToObject(p.Settings))) return e;
  return Json();
}

util::Result<Json> Data::Execute(const rpc::Cmd& cmd) {
  KeyParams p;
  if (util::Error e = convert::Decode(cmd.Params, p)) return e;
  appdata::AppData* store = appdata::Instance();
  if (!store) return NoStore("app data");
  // Starts as an empty JSON object before Read is given it.
  Json out = Json::object();
  if (util::Error e = store->Read(p.Key, out)) return e;
  return out;
}

util::Result<Json> SetData::Execute(const rpc::Cmd& cmd) {
  SetDataParams p;
  if (util::Error e = convert::Decode(cmd.Params, p)) return e;
  appdata::AppData* store = appdata::Instance();
  if (!store) return NoStore("app data");
  if (util::Error e = store->Write(p.Key, ToObject(p.Data))) return e;
  return Json();
}

util::Result<Json> DeleteData::Execute(const rpc::Cmd& cmd) {
  KeyParams p;
  if (util::Error e = convert::Decode(cmd.Params, p)) return e;
  appdata::AppData* store = appdata::Instance();
  if (!store) return NoStore("app data");
  if (util::Error e = store->Delete(p.Key)) return e;
  return Json();
}

// Builds fresh command objects on every call, in the order listed.
std::vector<rpc::CmdPtr> Commands() {
  return {std::make_shared<Quit>(),       std::make_shared<Info>(),     std::make_shared<NetStatus>(),
          std::make_shared<Settings>(),   std::make_shared<SetSettings>(), std::make_shared<Data>(),
          std::make_shared<SetData>(),    std::make_shared<DeleteData>(), std::make_shared<Restart>()};
}

}  // namespace omnel::app
