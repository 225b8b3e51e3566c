#pragma once
// A real websocket server on 127.0.0.1 and real clients connecting to it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/log/log.h"
#include "core/rpc/ws.h"
#include "core/server/server.h"
#include "core/server/ws_client.h"
#include "core/util/json.h"

namespace omnel::testing {

// Sends the process log to a temporary file for the life of the object; Text() reads what was written.
class LogCapture {
 public:
  LogCapture() : path_(std::filesystem::temp_directory_path() / ("omnel-log-" + std::to_string(::getpid()))) {
    file_ = std::fopen(path_.c_str(), "w+");
    log::SetOutput(fileno(file_), false);
    log::SetLevel(log::Level::Debug);
  }
  ~LogCapture() {
    log::SetOutput(2, false);
    std::fclose(file_);
    std::filesystem::remove(path_);
  }
  std::string Text() {
    std::fflush(file_);
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::filesystem::path path_;
  FILE* file_;
};

class WsFixture : public ::testing::Test {
 protected:
  static constexpr const char* kWebAddr = "127.0.0.1:1234";

  void SetUp() override {
    token_ = rpc::NewToken();
    ws_ = std::make_shared<rpc::WSServer>(std::string("http://") + kWebAddr, token_);
    auto s = server::ServeWebsocket(ws_);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
  }

  std::string Target(const std::string& id) const { return "/?id=" + id + "&token=" + token_; }

  std::unique_ptr<server::WSClient> Connect(const std::string& id = "app", server::WSClient::Headers headers = {}) {
    auto c = server::WSClient::Connect(server_->Address(), Target(id), headers);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : nullptr;
  }

  static Json ReadJson(server::WSClient& c, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto m = c.Read(timeout);
    EXPECT_TRUE(m.ok()) << m.error().Text();
    if (!m.ok()) return nullptr;
    return Json::parse(*m);
  }

  // Sends a request and reads the next frame (the reply, when nothing else is pushed).
  static Json Call(server::WSClient& c, const Json& request) {
    EXPECT_FALSE(c.Send(request.dump()));
    return ReadJson(c);
  }

  std::string token_;
  std::shared_ptr<rpc::WSServer> ws_;
  std::unique_ptr<server::Server> server_;
};

}  // namespace omnel::testing
