/*
 * Each command is a CmdInterface subclass whose Type is "app" and whose Name identifies it. Its
 * Execute maps an rpc::Cmd to Json or an error. Commands() hands out one instance of each.
 */
#pragma once
// The app.* commands: facts about the program, settings, the page's own keyed data, the network
// state and the restart request.
#include <memory>
#include <vector>

#include "core/rpc/cmd.h"

namespace omnel::app {

// Release host of the download and latest-release addresses reported by "app.info".
inline constexpr const char* kReleaseHost = "releases.zelcloud.net";

// Execute writes a timestamped "app quit called" line to standard error and returns null; it does
// not stop the process itself.
class Quit : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "quit"; }
  std::string Type() const override { return "app"; }
};

// Execute reports the version along with fixed channel, environment, platform and architecture
// strings.
class Info : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "info"; }
  std::string Type() const override { return "app"; }
};

class NetStatus : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "netStatus"; }
  std::string Type() const override { return "app"; }
};

// Execute only sets vars::RestartNeeded to 1.
class Restart : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "restart"; }
  std::string Type() const override { return "app"; }
};

class Settings : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "settings"; }
  std::string Type() const override { return "app"; }
};

class SetSettings : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "setSettings"; }
  std::string Type() const override { return "app"; }
};

// Data, SetData and DeleteData each take a key and act on the app data store, returning an
// Unavailable error when that store is not open.
class Data : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "data"; }
  std::string Type() const override { return "app"; }
};

class SetData : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "setData"; }
  std::string Type() const override { return "app"; }
};

class DeleteData : public rpc::CmdInterface {
 public:
  util::Result<Json> Execute(const rpc::Cmd& cmd) override;
  std::string Name() const override { return "deleteData"; }
  std::string Type() const override { return "app"; }
};

// The nine commands in the order start-up registers them.
std::vector<rpc::CmdPtr> Commands();

}  // namespace omnel::app
