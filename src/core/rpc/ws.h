#pragma once
// The websocket side of the command protocol: connected clients, the offline buffer of frames for
// absent clients, and the handling of each request frame. The transport (handshake, reads, writes)
// lives in core/server; it drives a Client through the hooks below.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/rpc/cmd.h"

namespace omnel::rpc {

class WSServer;

// One websocket connection. Frames handed to it wait in its queue until its writer takes them.
class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(std::string id);
  virtual ~Client() = default;

  const std::string& Id() const { return id_; }

  // Handles one request frame of this connection and replies to it (when it has a uuid).
  void processMsg(const std::string& frame);
  // The rate limit of library commands: refuses a repeat of the same command and parameters
  // within one second on this connection.
  util::Error bufferCmd(const Cmd& cmd);

  // --- for the transport ---
  // The writer takes the next frame; empty when none is waiting or the client is closed.
  std::optional<std::string> TakeFrame();
  // Wakes the writer; called after a frame was queued. Implemented by the transport.
  virtual void KickWriter() = 0;

 protected:
  friend class Hub;
  // Queues a frame (hub lock held by the caller); the sequence number to wait for, or none when closed.
  std::optional<uint64_t> Enqueue(std::string frame);
  void EnqueueFront(std::vector<std::string> frames);
  // Waits until the writer has taken frame `seq` or the client has closed.
  void WaitTaken(uint64_t seq);
  // Closes the queue and gives back what the writer has not taken, in order.
  std::vector<std::string> CloseAndDrain();

 private:
  std::mutex mu_;  // over cmdBuf
  std::string id_;
  std::map<std::string, std::map<std::string, std::chrono::steady_clock::time_point>> cmdBuf_;

  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::string> queue_;
  uint64_t queued_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

using ClientPtr = std::shared_ptr<Client>;

// The connected clients and the offline buffer. One lock covers both, so that a frame is either
// queued to a connected client or held for its id, and held frames go out before later ones.
class Hub {
 public:
  // Adds the client and moves the frames held for its id into its queue, in order.
  void Register(const ClientPtr& c);
  // Removes the client; frames it has not written go to another client of its id, or are held.
  void Unregister(const ClientPtr& c);
  ClientPtr clientById(const std::string& id);
  // Delivers or holds a frame; waits until the writer has taken it when delivered.
  void Send(const std::string& id, std::string frame);

  // The offline buffer.
  std::vector<std::string> Get(const std::string& id);
  void Add(const std::string& id, std::string frame);
  void Delete(const std::string& id);

 private:
  ClientPtr FindLocked(const std::string& id);
  std::shared_mutex mu_;
  std::vector<ClientPtr> clients_;
  std::map<std::string, std::vector<std::string>> items_;
};

// The websocket server: handshake settings and the hub.
class WSServer {
 public:
  // allowedOrigin: "http://" + web app address; token: the per-run secret every handshake presents.
  WSServer(std::string allowedOrigin, std::string token);

  // Handshake checks. The origin must equal the allowed one exactly, or be absent.
  bool CheckOrigin(const std::optional<std::string>& origin) const;
  // Constant-time comparison with the per-run secret.
  bool CheckToken(std::string_view token) const;

  Hub& hub() { return hub_; }
  void Send(const std::string& id, std::string frame) { hub_.Send(id, std::move(frame)); }
  util::Error SendMessage(const std::string& id, const std::string& uuid, const std::string& cmd, const Json& data,
                          const std::string& error);

  // Marks the server as accepting connections (the process-wide one holds frames until then).
  void SetHandshake(std::string allowedOrigin, std::string token);

 private:
  mutable std::mutex hsMu_;
  std::string allowedOrigin_;
  std::string token_;
  Hub hub_;
};

// The process-wide server. Exists from the start so that frames sent during start-up are held.
WSServer& Server();
// Sets the process-wide server's handshake settings; later calls do nothing.
WSServer& NewWSServer(const std::string& allowedOrigin, const std::string& token);

// A fresh random secret of 128 bits as 32 hexadecimal characters.
std::string NewToken();

}  // namespace omnel::rpc
