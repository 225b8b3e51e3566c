#pragma once
// A small blocking websocket client: the UI host's connection as client "main", tests and benchmarks.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/util/error.h"

namespace omnel::server {

class WSClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  static constexpr std::chrono::milliseconds kNoTimeout{0};

  // Connects to ws://<hostPort><target>. A refused handshake fails with "bad handshake: status N".
  static util::Result<std::unique_ptr<WSClient>> Connect(const std::string& hostPort, const std::string& target,
                                                          const Headers& headers = {},
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~WSClient();

  util::Error Send(const std::string& text);
  util::Error SendBinary(const std::string& bytes);
  // The next text message (binary ones are skipped). After the peer's close the error text is
  // "closed <code>". A timeout gives ErrorKind::Deadline; the connection is not usable afterwards.
  util::Result<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The close code the peer sent (0 while open or when it sent none).
  int CloseCode() const;
  // Sends a close frame with the code and waits briefly for the peer's answer.
  void Close(int code = 1000);

  struct Impl;

 private:
  explicit WSClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace omnel::server
