/*
 * Keeps the command registry and runs single requests. Execute looks the command up by its
 * normalised ID under a shared lock and starts it with Go in a task of its own. It then waits on a
 * shared Outcome slot until either the result arrives or the context, bounded by the command
 * timeout, ends. The task logs start and end lines with masked parameters when info is enabled. It
 * always stores a result or an error in the slot, so the waiter never hangs on a failed command.
 */
#include "core/rpc/cmd.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/log/log.h"
#include "core/rpc/mask.h"
#include "core/rpc/tasks.h"
#include "core/util/safego.h"

namespace omnel::rpc {
namespace {

// Every dot splits and empty parts are kept: "a..b" gives a, "" and b, and text without a dot
// gives one part.
std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, CmdPtr> store;
};

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe.
Registry& R() {
  static Registry r;
  return r;
}

// Stored as a tick count of steady_clock::duration so it fits in an atomic; the default is 30
// seconds.
std::atomic<std::chrono::steady_clock::duration::rep> g_timeout{
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(30)).count()};

// The result slot between a command's task and the request waiting for it. The task never waits:
// once nobody waits any more, what it leaves here is simply dropped with the slot.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<util::Result<Json>> result;
};

}  // namespace

// Only the first two parts count: "a.b.c" has type a and name b.
std::string Cmd::Type() const {
  auto parts = SplitDots(Cmd);
  return parts.size() >= 2 ? parts[0] : std::string();
}

std::string Cmd::Name() const {
  auto parts = SplitDots(Cmd);
  return parts.size() >= 2 ? parts[1] : Cmd;
}

std::string Cmd::ID() const {
  std::string id = Type() + "." + Name();
  // Trimming dots maps "ping" (empty type) to "ping" rather than ".ping". Text made only of dots
  // gives an empty ID.
  const size_t first = id.find_first_not_of('.');
  if (first == std::string::npos) return "";
  const size_t last = id.find_last_not_of('.');
  return id.substr(first, last - first + 1);
}

Json Message::ToJson() const {
  Json j = Json::object();
  if (!UUID.empty()) j["uuid"] = UUID;
  if (!Cmd.empty()) j["cmd"] = Cmd;
  if (!Data.is_null()) j["data"] = Data;
  if (!Error.empty()) j["error"] = Error;
  return j;
}

const util::Error& ErrRateLimit() {
  static const util::Error e("command rate limit exceeded");
  return e;
}

void SetCommands(const std::vector<CmdPtr>& cmds) {
  for (const auto& c : cmds) {
    if (!c) continue;
    // The exclusive lock is taken per command, so lookups in Execute may run between entries.
    std::unique_lock lk(R().mu);
    R().store[c->ID()] = c;
  }
}

void SetCommandTimeout(std::chrono::steady_clock::duration timeout) { g_timeout = timeout.count(); }

std::chrono::steady_clock::duration CommandTimeout() {
  return std::chrono::steady_clock::duration(g_timeout.load());
}

util::Result<Json> Execute(const std::string& uuid, const std::string& cmdText, const Json& params) {
  Cmd req{uuid, cmdText, params};
  const std::string id = req.ID();
  CmdPtr command;
  {
    std::shared_lock lk(R().mu);
    auto it = R().store.find(id);
    if (it != R().store.end()) command = it->second;
  }
  if (!command) return util::Error(fmt::format("unknown command {}", id));

  util::ContextPtr base;
  // Only commands that also implement ContextGetter supply a base context.
  if (auto* getter = dynamic_cast<ContextGetter*>(command.get())) base = getter->Context();
  // Without a context of its own the command gets a fresh one: tying every request to the shared
  // background context would pile up its end callbacks for the life of the process.
  auto ctx = util::Context::WithDeadline(base, std::chrono::steady_clock::now() + CommandTimeout());

  auto outcome = std::make_shared<Outcome>();
  Go([outcome, command, req] {
    // Read once, so the start and end entries are either both written or both skipped, even if the
    // level changes in between.
    const bool logged = log::Enabled(log::Level::Info);
    if (logged) log::Info("command start", {{"cmd", req.Cmd}});
    const auto start = std::chrono::system_clock::now();
    util::Result<Json> result = util::Error("command ended without a result");
    // A throwing command leaves finished false, and its result is replaced below.
    const bool finished = util::RunGuarded([&] { result = command->Execute(req); });
    const auto end = std::chrono::system_clock::now();
    if (logged) {
      log::Fields fields{{"cmd", req.Cmd},
                         {"start", log::Timestamp(start)},
                         {"end", log::Timestamp(end)},
                         {"duration", end - start}};
      // Parameters appear in the log only when non-empty, and only in masked form.
      if (!req.Params.is_null() && !req.Params.empty()) fields.emplace_back("params", MaskedDump(req.Params));
      log::Info("command end", std::move(fields));
    }
    if (!finished) result = util::Error("command failed unexpectedly");
    {
      std::lock_guard lk(outcome->mu);
      outcome->result = std::move(result);
    }
    // Notified after the lock is released, so the woken waiter can take the lock at once.
    outcome->cv.notify_all();
  });

  std::unique_lock lk(outcome->mu);
  for (;;) {
    // The result is checked before the context, so a result already stored wins over a deadline
    // that passed at the same time.
    if (outcome->result) return std::move(*outcome->result);
    if (util::Error e = ctx->Err()) return e;
    // Short steps so that the end of the command's own context is seen soon as well.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    // Each wait lasts 20ms or until the deadline, whichever is sooner: with 5ms left it waits 5ms.
    if (auto dl = ctx->Deadline(); dl && *dl < until) until = *dl;
    outcome->cv.wait_until(lk, until);
  }
}

}  // namespace omnel::rpc
