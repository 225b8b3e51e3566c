/*
 * Handles each websocket request frame of a client: it parses the frame, applies the rate limit to
 * library commands, runs the command through Execute and queues the JSON reply. Each Client keeps
 * a FIFO of outgoing frames with the counters queued_ and taken_, so a sender can block until the
 * transport's writer has taken its frame. Hub holds the connected clients and, under the same
 * lock, the frames held per id while no open client takes them. Register, Unregister and Send move
 * frames between the two so that their order is kept. WSServer wraps a Hub with the handshake's
 * origin and token checks, and a process-wide instance exists before its settings are given.
 */
#include "core/rpc/ws.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "core/log/log.h"
#include "core/rpc/mask.h"

namespace omnel::rpc {
namespace {

// Two lowercase hex digits per byte, high nibble first: the byte 0xA3 gives "a3", so n bytes give
// 2n characters.
std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0xf]);
  }
  return out;
}

// Object members sorted by key at every depth, so the same parameters in another order give one text.
Json SortedKeys(const Json& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    // Keys are compared as byte strings, so {"b":1,"a":{"d":0,"c":0}} becomes
    // {"a":{"c":0,"d":0},"b":1}.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, val] : members) out[k] = SortedKeys(*val);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(SortedKeys(e));
    return out;
  }
  return v;
}

util::Result<std::string> Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest stores the digest length in len; for MD5 that is 16 bytes, so the key is 32 hex
  // characters.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1) {
    return util::Error("md5 digest failed");
  }
  return Hex(digest, len);
}

// The parser's message quotes the input it last read, which may hold a credential: leave it out.
util::Error WithoutInput(const util::Error& e) {
  std::string text = e.Text();
  // Example: "syntax error; last read: 'x'; at 7" becomes "syntax error; at 7". The cut runs from
  // the marker up to the next "; ", or to the end when none follows.
  const size_t from = text.find("; last read:");
  if (from != std::string::npos) {
    const size_t to = text.find("; ", from + 2);
    text.erase(from, to == std::string::npos ? std::string::npos : to - from);
  }
  // The result is always of kind Invalid, whatever kind the parser gave.
  return util::Error(text, util::ErrorKind::Invalid);
}

// Reads the request's members; a member of the wrong JSON type is an error, the others are kept.
util::Error DecodeCmd(const Json& j, Cmd& out) {
  if (!j.is_object()) return util::Error("request is not a JSON object", util::ErrorKind::Invalid);
  // Only the first wrong-typed member is reported; later members are still read, so the reply can
  // carry uuid and cmd.
  util::Error err;
  auto text = [&](const char* key, std::string& dst) {
    auto it = j.find(key);
    // A missing or null member leaves the field as it was.
    if (it == j.end() || it->is_null()) return;
    if (it->is_string()) {
      dst = it->get<std::string>();
    } else if (!err) {
      err = util::Error(fmt::format("\"{}\" is not a text", key), util::ErrorKind::Invalid);
    }
  };
  text("uuid", out.UUID);
  text("cmd", out.Cmd);
  // A missing or null params leaves out.Params untouched; any non-object value is an error.
  if (auto it = j.find("params"); it != j.end() && !it->is_null()) {
    if (it->is_object()) {
      out.Params = *it;
    } else if (!err) {
      err = util::Error("\"params\" is not an object", util::ErrorKind::Invalid);
    }
  }
  return err;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Client

Client::Client(std::string id) : id_(std::move(id)) {}

void Client::processMsg(const std::string& frame) {
  Cmd req;
  util::Error decodeErr;
  if (auto parsed = util::ParseJson(frame); !parsed.ok()) {
    decodeErr = WithoutInput(parsed.error());
  } else {
    decodeErr = DecodeCmd(*parsed, req);
  }

  Message reply;
  // uuid and cmd are copied even when decoding failed, so a frame whose uuid was read still gets
  // an answer carrying the error.
  reply.UUID = req.UUID;
  reply.Cmd = req.Cmd;
  if (decodeErr) {
    // A request that cannot be read runs nothing; it is answered only when its uuid was readable.
    log::Error(fmt::format("could not unmarshal message ({})", MaskFrameText(frame)), {{"error", decodeErr}});
    reply.Error = "could not decode request: " + decodeErr.Text();
  } else if (util::Error limited = req.Type() == "library" ? bufferCmd(req) : util::Error{}) {
    reply.Error = limited.Text();
  } else {
    auto result = Execute(req.UUID, req.Cmd, req.Params);
    if (result.ok()) {
      reply.Data = std::move(*result);
    } else {
      reply.Error = result.error().Text();
      log::Error("command error", {{"cmd", req.Cmd}, {"error", result.error()}});
    }
  }

  // Without a uuid no reply is sent, whatever the outcome.
  if (reply.UUID.empty()) return;
  auto text = util::DumpJson(reply.ToJson());
  if (!text.ok()) {
    log::Error("could not marshal response message", {{"error", text.error()}});
    return;
  }
  std::string out = std::move(*text);
  // Enqueue gives nothing once CloseAndDrain has run on this client, and the reply is then
  // dropped.
  auto seq = Enqueue(out);
  if (!seq) {
    log::Error("could not write response message", {{"error", "connection closed"}});
    return;
  }
  KickWriter();
  // Blocks this handler until the writer has taken the reply or the client has closed.
  WaitTaken(*seq);
}

util::Error Client::bufferCmd(const Cmd& cmd) {
  // The key is the MD5 of the params with sorted keys, so {"a":1,"b":2} and {"b":2,"a":1} count as
  // the same call.
  auto encoded = util::DumpJson(SortedKeys(cmd.Params));
  if (!encoded.ok()) {
    return util::Error::Wrap(fmt::format("could not encode command params: {}", MaskedDump(cmd.Params)),
                             encoded.error());
  }
  auto key = Md5Hex(*encoded);
  if (!key.ok()) return key.error();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lk(mu_);
  // Keys are kept per command ID, so the same params under different commands never collide.
  auto& perCmd = cmdBuf_[cmd.ID()];
  auto it = perCmd.find(*key);
  // Example: a call at t=0 is stored. The same call at t=0.5 s is refused and t=0 is kept. At
  // t=1.2 s it passes, and t=1.2 s is stored.
  if (it != perCmd.end() && it->second + std::chrono::seconds(1) > now) return ErrRateLimit();
  perCmd[*key] = now;
  return {};
}

std::optional<std::string> Client::TakeFrame() {
  std::string frame;
  {
    std::lock_guard lk(qmu_);
    // A closed client hands out nothing, even when frames are still in the queue.
    if (closed_ || queue_.empty()) return std::nullopt;
    frame = std::move(queue_.front());
    queue_.pop_front();
    // The queue is FIFO, so taken_ >= n means the n-th queued frame has left.
    ++taken_;
  }
  qcv_.notify_all();
  return frame;
}

std::optional<uint64_t> Client::Enqueue(std::string frame) {
  std::lock_guard lk(qmu_);
  if (closed_) return std::nullopt;
  queue_.push_back(std::move(frame));
  // The sequence number is the frame's 1-based position among all frames queued: the third Enqueue
  // returns 3.
  return ++queued_;
}

void Client::EnqueueFront(std::vector<std::string> frames) {
  std::lock_guard lk(qmu_);
  // Walking backwards and pushing each frame to the front keeps their order: [a,b,c] is pushed as
  // c, b, a and leaves a, b, c at the head. Each push counts as queued, so queued_ and taken_ keep
  // counting the same frames.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    queue_.push_front(std::move(*it));
    ++queued_;
  }
}

void Client::WaitTaken(uint64_t seq) {
  std::unique_lock lk(qmu_);
  // Also returns on close, so a sender never waits on a connection that will not take its frame.
  qcv_.wait(lk, [&] { return closed_ || taken_ >= seq; });
}

std::vector<std::string> Client::CloseAndDrain() {
  std::vector<std::string> rest;
  {
    std::lock_guard lk(qmu_);
    // From here on, Enqueue refuses, TakeFrame gives nothing and every WaitTaken returns.
    closed_ = true;
    rest.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
  }
  qcv_.notify_all();
  return rest;
}

// ---------------------------------------------------------------------------------------------
// Hub

ClientPtr Hub::FindLocked(const std::string& id) {
  // Linear scan; when several clients share an id, the first registered one wins.
  for (const auto& c : clients_) {
    if (c->Id() == id) return c;
  }
  return nullptr;
}

void Hub::Register(const ClientPtr& c) {
  bool held = false;
  {
    std::unique_lock lk(mu_);
    clients_.push_back(c);
    // Held frames go in front of anything already in the client's queue. This happens under the
    // hub lock, so no Send for this id can slip in between.
    if (auto it = items_.find(c->Id()); it != items_.end()) {
      c->EnqueueFront(std::move(it->second));
      items_.erase(it);
      held = true;
    }
  }
  // Kicked outside the lock, and only when frames were moved in.
  if (held) c->KickWriter();
}

void Hub::Unregister(const ClientPtr& c) {
  ClientPtr other;
  {
    std::unique_lock lk(mu_);
    auto it = std::find(clients_.begin(), clients_.end(), c);
    // A client that is not registered is left alone, so a second Unregister does nothing.
    if (it == clients_.end()) return;
    clients_.erase(it);
    // Drained under the hub lock: a Send for this id either reached the queue before the close or
    // finds no client and holds its frame.
    std::vector<std::string> rest = c->CloseAndDrain();
    if (rest.empty()) return;
    other = FindLocked(c->Id());
    if (other) {
      for (auto& f : rest) (void)other->Enqueue(std::move(f));
    } else {
      auto& held = items_[c->Id()];
      // The unwritten frames go before any frames already held for the id.
      held.insert(held.begin(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    }
  }
  if (other) other->KickWriter();
}

ClientPtr Hub::clientById(const std::string& id) {
  std::shared_lock lk(mu_);
  return FindLocked(id);
}

void Hub::Send(const std::string& id, std::string frame) {
  ClientPtr c;
  std::optional<uint64_t> seq;
  {
    std::unique_lock lk(mu_);
    c = FindLocked(id);
    // Enqueue gets a copy, so the frame is still here to hold when the client turns out to be
    // closed.
    if (c) seq = c->Enqueue(frame);
    // With no client, or a closed one, the frame is held for the id until a client with that id
    // registers.
    if (!seq) items_[id].push_back(std::move(frame));
  }
  if (seq) {
    c->KickWriter();
    // The wait happens outside the hub lock, so other sends and registrations can go on meanwhile.
    c->WaitTaken(*seq);
  }
}

std::vector<std::string> Hub::Get(const std::string& id) {
  std::shared_lock lk(mu_);
  auto it = items_.find(id);
  // Returns a copy; the held frames stay in place.
  return it == items_.end() ? std::vector<std::string>{} : it->second;
}

void Hub::Add(const std::string& id, std::string frame) {
  std::unique_lock lk(mu_);
  items_[id].push_back(std::move(frame));
}

void Hub::Delete(const std::string& id) {
  std::unique_lock lk(mu_);
  items_.erase(id);
}

// ---------------------------------------------------------------------------------------------
// WSServer

WSServer::WSServer(std::string allowedOrigin, std::string token)
    : allowedOrigin_(std::move(allowedOrigin)), token_(std::move(token)) {}

void WSServer::SetHandshake(std::string allowedOrigin, std::string token) {
  std::lock_guard lk(hsMu_);
  allowedOrigin_ = std::move(allowedOrigin);
  token_ = std::move(token);
}

bool WSServer::CheckOrigin(const std::optional<std::string>& origin) const {
  if (!origin) return true;
  std::lock_guard lk(hsMu_);
  return *origin == allowedOrigin_;
}

bool WSServer::CheckToken(std::string_view token) const {
  std::lock_guard lk(hsMu_);
  // An unset secret matches nothing. Differing lengths return before the comparison, which then
  // takes the same time whichever byte differs.
  if (token_.empty() || token.size() != token_.size()) return false;
  return CRYPTO_memcmp(token.data(), token_.data(), token_.size()) == 0;
}

util::Error WSServer::SendMessage(const std::string& id, const std::string& uuid, const std::string& cmd,
                                  const Json& data, const std::string& error) {
  Message m{uuid, cmd, data, error};
  auto text = util::DumpJson(m.ToJson());
  if (!text.ok()) return text.error();
  Send(id, std::move(*text));
  return {};
}

WSServer& Server() {
  // Starts with an empty origin and token, so CheckToken refuses every handshake until NewWSServer
  // sets them, while Send already holds frames.
  static WSServer instance("", "");
  return instance;
}

WSServer& NewWSServer(const std::string& allowedOrigin, const std::string& token) {
  static std::once_flag once;
  // Only the first call's arguments take effect.
  std::call_once(once, [&] { Server().SetHandshake(allowedOrigin, token); });
  return Server();
}

std::string NewToken() {
  unsigned char bytes[16];
  // A token cannot be made without random bytes, so a failure ends the process; 16 bytes give 32
  // hex characters.
  if (RAND_bytes(bytes, sizeof bytes) != 1) log::Fatal("could not generate websocket token");
  return Hex(bytes, sizeof bytes);
}

}  // namespace omnel::rpc
