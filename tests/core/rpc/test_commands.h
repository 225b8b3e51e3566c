/*
 * Wraps a test's lambda as an rpc command with a given type and name, so Register can hand it to
 * rpc::SetCommands and the protocol calls the lambda with each matching Cmd.
 */
#pragma once
// Commands made from lambdas, for tests of the protocol.
#include <functional>
#include <memory>
#include <string>

#include "core/rpc/cmd.h"

namespace omnel::testing {

class FuncCmd : public rpc::CmdInterface {
 public:
  using Fn = std::function<util::Result<Json>(const rpc::Cmd&)>;
  FuncCmd(std::string type, std::string name, Fn fn) : type_(std::move(type)), name_(std::move(name)), fn_(std::move(fn)) {}
  // Returns whatever the lambda returns, value or error, unchanged.
  util::Result<Json> Execute(const rpc::Cmd& cmd) override { return fn_(cmd); }
  std::string Name() const override { return name_; }
  std::string Type() const override { return type_; }

 private:
  std::string type_, name_;
  Fn fn_;
};

inline void Register(std::string type, std::string name, FuncCmd::Fn fn) {
  rpc::SetCommands({std::make_shared<FuncCmd>(std::move(type), std::move(name), std::move(fn))});
}

}  // namespace omnel::testing
