// Round trip of "app.info" over the websocket command server, over one connection and over eight at
// once, beside the same client against a plain Beast echo server (the transport floor).
// Prints p50, p99 and requests per second of each, and the ratio to the floor.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "core/log/log.h"
#include "core/rpc/ws.h"
#include "core/server/server.h"
#include "core/server/ws_client.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace omnel;

// A plain echo server: one thread per connection, blocking reads and writes.
class EchoServer {
 public:
  // Binding port 0 lets the system pick a free port, which Address reads back. ioc_ is declared
  // before acceptor_, so it is constructed before the acceptor that is built from it.
  EchoServer() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)) {
    // The loop returns on the first accept error. Each accepted socket moves into its own detached
    // thread, so connections are served independently.
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(ioc_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        std::thread([s = std::move(socket)]() mutable {
          websocket::stream<tcp::socket> ws(std::move(s));
          beast::error_code e;
          ws.accept(e);
          beast::flat_buffer buf;
          while (!e) {
            ws.read(buf, e);
            if (e) break;
            // Replies with the same text or binary flag as the message read, then empties the
            // buffer so the next read starts clean.
            ws.text(ws.got_text());
            ws.write(buf.data(), e);
            buf.consume(buf.size());
          }
        }).detach();
      }
    });
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Closes the acceptor, then detaches the loop thread rather than joining it.
  ~EchoServer() {
    beast::error_code ec;
    acceptor_.close(ec);
    thread_.detach();
  }

 private:
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

struct Figures {
  double p50us = 0, p99us = 0, rps = 0;
};

// Opens every connection first, exiting on any failure. It then runs 200 untimed round trips on
// each, and finally times perConnection sequential send-and-read pairs on one thread per
// connection.
Figures Run(const std::string& addr, const std::string& target, int connections, int perConnection) {
  std::vector<std::vector<double>> lat(connections);
  std::vector<std::unique_ptr<server::WSClient>> clients;
  for (int i = 0; i < connections; ++i) {
    auto c = server::WSClient::Connect(addr, target);
    if (!c.ok()) {
      fmt::print(stderr, "connect failed: {}\n", c.error().Text());
      std::exit(1);
    }
    clients.push_back(std::move(*c));
  }
  const std::string request = R"({"uuid":"b","cmd":"app.info"})";
  // Warm-up.
  for (auto& c : clients) {
    for (int i = 0; i < 200; ++i) {
      (void)c->Send(request);
      (void)c->Read();
    }
  }
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    // Each thread writes only its own lat[i], so no locking is needed. Any failed send or read
    // aborts the process.
    threads.emplace_back([&, i] {
      lat[i].reserve(perConnection);
      for (int k = 0; k < perConnection; ++k) {
        const auto t0 = Clock::now();
        if (clients[i]->Send(request) || !clients[i]->Read().ok()) std::abort();
        lat[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  // For 5,000 samples, p50 is element 2,500 and p99 element 4,950. For 8 × 2,000 = 16,000 samples,
  // p99 is element 15,840.
  f.p50us = all[all.size() / 2];
  f.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  // Divides all samples by the wall time from starting the threads to the last join.
  f.rps = static_cast<double>(all.size()) / seconds;
  for (auto& c : clients) c->Close();
  return f;
}

}  // namespace

int main() {
  log::SetLevel(log::Level::Warning);  // command start/end lines are info: not written in normal runs
  // Registers Info alone as the command set.
  rpc::SetCommands({std::make_shared<app::Info>()});
  const std::string token = rpc::NewToken();
  auto ws = std::make_shared<rpc::WSServer>("http://127.0.0.1:1", token);
  auto server = server::ServeWebsocket(ws);
  if (!server.ok()) return 1;
  EchoServer echo;

  fmt::print("{:<34} {:>10} {:>10} {:>12}\n", "", "p50 (us)", "p99 (us)", "requests/s");
  for (int conns : {1, 8}) {
    const int per = conns == 1 ? 5000 : 2000;
    // The command server gets the token in its target, while the echo server takes any target.
    const Figures cmd = Run((*server)->Address(), "/?id=app&token=" + token, conns, per);
    const Figures floor = Run(echo.Address(), "/", conns, per);
    fmt::print("{:<34} {:>10.1f} {:>10.1f} {:>12.0f}\n", fmt::format("app.info, {} connection(s)", conns), cmd.p50us,
               cmd.p99us, cmd.rps);
    fmt::print("{:<34} {:>10.1f} {:>10.1f} {:>12.0f}\n", fmt::format("echo floor, {} connection(s)", conns),
               floor.p50us, floor.p99us, floor.rps);
    fmt::print("{:<34} {:>10.2f} {:>10.2f} {:>12.2f}\n", "ratio app.info / floor", cmd.p50us / floor.p50us,
               cmd.p99us / floor.p99us, cmd.rps / floor.rps);
  }
  std::fflush(stdout);
  // _Exit skips destructors and atexit handlers, so the servers and detached threads need no
  // shutdown. stdout is flushed first because _Exit does not flush it.
  std::_Exit(0);
}
