#pragma once
// The command protocol: request and reply frames, the registry every service enters its commands
// in, and the execution of one request under its deadline.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/util/context.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace omnel::rpc {

// A request frame: {"uuid", "cmd", "params"}.
struct Cmd {
  std::string UUID;
  std::string Cmd;   // "<type>.<name>", kept as sent
  Json Params;       // an object, or null when the frame had none

  // "library" of "library.tracks"; empty when the text has no dot.
  std::string Type() const;
  // "tracks" of "library.tracks"; the whole text when it has no dot.
  std::string Name() const;
  // Type "." Name with leading and trailing dots removed.
  std::string ID() const;
};

// A reply or push frame; empty members are left out of the JSON form.
struct Message {
  std::string UUID;
  std::string Cmd;
  Json Data;  // null means "no data"
  std::string Error;

  Json ToJson() const;
};

// Every command: Execute runs it; the result is any JSON value (null for "nothing").
class CmdInterface {
 public:
  virtual ~CmdInterface() = default;
  virtual util::Result<Json> Execute(const Cmd& cmd) = 0;
  virtual std::string ID() const { return Type() + "." + Name(); }
  virtual std::string Name() const = 0;
  virtual std::string Type() const = 0;
};

// Optional second interface: the context under which the wait for the command's result starts.
class ContextGetter {
 public:
  virtual ~ContextGetter() = default;
  virtual util::ContextPtr Context() = 0;
};

using CmdPtr = std::shared_ptr<CmdInterface>;

// "command rate limit exceeded".
const util::Error& ErrRateLimit();

// Registers each command under its ID, in order; a later command replaces an earlier one of the same ID.
void SetCommands(const std::vector<CmdPtr>& cmds);

// Runs the registered command for "cmd" and waits for its result at most the command timeout (or
// until the command's own context ends). A result that arrives later is dropped.
util::Result<Json> Execute(const std::string& uuid, const std::string& cmd, const Json& params);

// How long a request waits for its command (30 seconds unless changed, e.g. by tests).
void SetCommandTimeout(std::chrono::steady_clock::duration timeout);
std::chrono::steady_clock::duration CommandTimeout();

}  // namespace omnel::rpc
