/*
 * A blocking websocket client that drives asynchronous operations on its own io_context, one at a
 * time, from the caller's thread. Connect resolves and connects host:port, adds extra handshake
 * headers and performs the upgrade under a timeout. Send, SendBinary, Read and Close then act on
 * the same stream. RunFor runs the context until the pending operation completes or the timeout
 * passes; on timeout it cancels the socket and still runs the handler to its end. Read records the
 * peer's close code for CloseCode.
 */
#include "core/server/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>

namespace omnel::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WSClient::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  int closeCode = 0;

  // Runs the pending operation; on timeout cancels it and reports a deadline error.
  bool RunFor(std::chrono::milliseconds timeout, bool& done) {
    // run_for and run leave the context stopped, so each operation has to restart it.
    ioc.restart();
    // A zero or negative timeout waits without limit.
    if (timeout > std::chrono::milliseconds::zero()) {
      ioc.run_for(timeout);
    } else {
      ioc.run();
    }
    if (done) return true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).cancel(ignored);
    ioc.restart();
    // The handlers capture the caller's locals by reference, so the cancelled one is run to
    // completion here before those locals go out of scope.
    ioc.run();
    return false;
  }
};

WSClient::WSClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WSClient::~WSClient() {
  if (impl_) {
    beast::error_code ignored;
    // Only the TCP socket is closed; no close frame is sent.
    beast::get_lowest_layer(impl_->ws).close(ignored);
  }
}

util::Result<std::unique_ptr<WSClient>> WSClient::Connect(const std::string& hostPort, const std::string& target,
                                                           const Headers& headers, std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return util::Error("websocket address without port: " + hostPort);
  const std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  beast::error_code ec;
  tcp::resolver resolver(impl->ioc);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return util::Error("could not resolve " + hostPort + ": " + ec.message());
  net::connect(beast::get_lowest_layer(impl->ws), endpoints, ec);
  if (ec) return util::Error("could not connect to " + hostPort + ": " + ec.message());
  beast::get_lowest_layer(impl->ws).set_option(tcp::no_delay(true), ec);
  // Each entry of headers is set on the upgrade request.
  impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  websocket::response_type res;
  bool done = false;
  impl->ws.async_handshake(res, hostPort, target, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!impl->RunFor(timeout, done)) return util::Error("websocket handshake timed out", util::ErrorKind::Deadline);
  // A refused upgrade reports the HTTP status, e.g. "bad handshake: status 403"; a status of 0
  // means no response was read.
  if (ec == websocket::error::upgrade_declined || (ec && res.result_int() != 0 && res.result_int() != 101)) {
    return util::Error("bad handshake: status " + std::to_string(res.result_int()));
  }
  if (ec) return util::Error("websocket handshake failed: " + ec.message());
  return std::unique_ptr<WSClient>(new WSClient(std::move(impl)));
}

util::Error WSClient::Send(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text), ec);
  if (ec) return util::Error("websocket write failed: " + ec.message());
  return {};
}

util::Error WSClient::SendBinary(const std::string& bytes) {
  beast::error_code ec;
  impl_->ws.binary(true);
  impl_->ws.write(net::buffer(bytes), ec);
  if (ec) return util::Error("websocket write failed: " + ec.message());
  return {};
}

util::Result<std::string> WSClient::Read(std::chrono::milliseconds timeout) {
  for (;;) {
    beast::error_code ec;
    bool done = false;
    impl_->ws.async_read(impl_->buffer, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    if (!impl_->RunFor(timeout, done)) return util::Error("websocket read timed out", util::ErrorKind::Deadline);
    // A close frame that arrived counts even when the connection broke right after it.
    if (ec == websocket::error::closed || (ec && impl_->ws.reason().code != websocket::close_code::none)) {
      // Kept so that CloseCode can report it after Read returns.
      impl_->closeCode = static_cast<int>(impl_->ws.reason().code);
      return util::Error("closed " + std::to_string(impl_->closeCode), util::ErrorKind::EndOfData);
    }
    if (ec) return util::Error("websocket read failed: " + ec.message(), util::ErrorKind::EndOfData);
    const bool text = impl_->ws.got_text();
    std::string msg = beast::buffers_to_string(impl_->buffer.data());
    // Emptied so the next message does not append to this one.
    impl_->buffer.consume(impl_->buffer.size());
    // Binary messages are skipped, and each further read gets the full timeout again.
    if (text) return msg;
  }
}

int WSClient::CloseCode() const { return impl_->closeCode; }

void WSClient::Close(int code) {
  bool done = false;
  impl_->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)),
                        [&](beast::error_code) { done = true; });
  // Waits at most two seconds for the close handshake; its outcome is not reported.
  impl_->RunFor(std::chrono::seconds(2), done);
}

}  // namespace omnel::server
