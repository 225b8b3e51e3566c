#include "core/server/io_pool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <thread>

#include "core/log/log.h"
#include "core/util/safego.h"

namespace omnel::server {

boost::asio::io_context& IoContext() {
  static boost::asio::io_context* ioc = [] {
    auto* ctx = new boost::asio::io_context();
    // Kept alive for the life of the process; the guard keeps run() from returning when idle.
    auto* guard = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(ctx->get_executor());
    (void)guard;
    // A quarter of the hardware threads, at least one and at most two: 4 cores give 1, 8 or more
    // give 2, and an unknown count (0) gives 1.
    const unsigned n = std::clamp(std::thread::hardware_concurrency() / 4, 1u, 2u);
    for (unsigned i = 0; i < n; ++i) {
      // A handler that throws is logged by the guard and the thread goes on serving.
      util::SafeGo([ctx] {
        // The endless loop calls run() again after each return, so the thread never ends.
        for (;;) util::RunGuarded([ctx] { ctx->run(); });
      });
    }
    return ctx;
  }();
  return *ioc;
}

}  // namespace omnel::server

namespace omnel::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(OnAccept onAccept, std::string errorMessage)
      : acceptor_(net::make_strand(IoContext())),
        retry_(acceptor_.get_executor()),
        onAccept_(std::move(onAccept)),
        errorMessage_(std::move(errorMessage)) {}

  util::Error Open() {
    boost::system::error_code ec;
    // Loopback only; port 0 lets the system pick a free one.
    const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    // The first failing step returns its message, and accepting is never started.
    if (ec) return util::Error(ec.message());
    const auto local = acceptor_.local_endpoint(ec);
    address_ = local.address().to_string() + ":" + std::to_string(local.port());
    return {};
  }

  void Start() {
    acceptor_.async_accept(net::make_strand(IoContext()),
                           [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                             // Ends the loop after Close: the pending accept is aborted, or the
                             // acceptor is found closed.
                             if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
                             if (ec) {
                               // Out of descriptors and the like: say so, and try again shortly.
                               log::Error(self->errorMessage_, {{"error", ec.message()}});
                               self->retry_.expires_after(std::chrono::milliseconds(100));
                               self->retry_.async_wait([self](boost::system::error_code) { self->Start(); });
                               return;
                             }
                             {
                               // Replies are small and latency-bound: send them without waiting.
                               boost::system::error_code ignored;
                               socket.set_option(tcp::no_delay(true), ignored);
                               // The new socket already runs on its own strand.
                               self->onAccept_(std::move(socket));
                             }
                             // Re-armed after each connection, so one accept is pending at a time.
                             self->Start();
                           });
  }

  void Close() {
    // Posted to the acceptor's strand, so closing does not run alongside an accept handler.
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
      // A cancelled retry still calls Start, whose accept fails on the closed acceptor and stops
      // there.
      self->retry_.cancel();
    });
  }

  const std::string& Address() const { return address_; }

 private:
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  OnAccept onAccept_;
  std::string errorMessage_;
  std::string address_;
};

class ListeningServer : public Server {
 public:
  explicit ListeningServer(std::shared_ptr<AcceptLoop> loop) : loop_(std::move(loop)) {}
  ~ListeningServer() override { Shutdown(); }
  std::string Address() const override { return loop_->Address(); }
  void Shutdown() override {
    // exchange makes Close run once, whether Shutdown is called, the destructor runs, or both.
    if (!closed_.exchange(true)) loop_->Close();
  }

 private:
  std::shared_ptr<AcceptLoop> loop_;
  std::atomic<bool> closed_{false};
};

}  // namespace

util::Result<std::unique_ptr<Server>> Listen(OnAccept onAccept, std::string errorMessage) {
  auto loop = std::make_shared<AcceptLoop>(std::move(onAccept), std::move(errorMessage));
  if (util::Error e = loop->Open()) return e;
  loop->Start();
  // The pending accept handler's shared_ptr also keeps the loop alive.
  return std::unique_ptr<Server>(std::make_unique<ListeningServer>(std::move(loop)));
}

}  // namespace omnel::server
