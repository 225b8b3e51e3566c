// The websocket transport: handshake checks, one reader and one writer per connection.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <cctype>

#include "core/log/log.h"
#include "core/rpc/tasks.h"
#include "core/rpc/ws.h"
#include "core/server/io_pool.h"
#include "core/server/server.h"
#include "core/util/safego.h"

namespace omnel::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Passed to read_message_max in Accept: any message over 10240 bytes fails the read, and the
// session then ends through Finish.
constexpr size_t kMaxMessage = 10240;
// A frame write still unfinished after this long has its socket closed by the timer armed in
// Write.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Used both as the tcp_stream deadline for reading the HTTP upgrade request and as the websocket
// handshake timeout in Accept.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

// Value of one query parameter of a request target, percent-decoded; empty when missing.
std::string QueryParam(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names compare undecoded. The first matching pair decides and later duplicates are ignored.
    // Example: "/ws?id=a%20b+c&token=x" with name "id" gives "a b c".
    if (pair.substr(0, eq) != name) continue;
    // A matching name without '=' yields an empty value.
    std::string_view raw = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        out.push_back(' ');
      } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
        // A '%' followed by two hex digits becomes that byte. A '%' lacking two hex digits after
        // it is copied literally.
        out.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  }
  return "";
}

// One upgraded connection, registered with the hub as an rpc::Client. Reading is a chain of
// async_read calls and writing is a chain started by KickWriter, with at most one write in flight.
class WsSession : public rpc::Client {
 public:
  WsSession(beast::tcp_stream stream, std::string id, std::shared_ptr<rpc::WSServer> server)
      : rpc::Client(std::move(id)),
        ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        server_(std::move(server)) {}

  void Accept(http::request<http::string_body> req) {
    // 30-second handshake limit, no idle timeout and no keep-alive pings, so an idle but open
    // connection is not timed out by the stream.
    ws_.set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws_.read_message_max(kMaxMessage);
    ws_.async_accept(req, [self = Self()](beast::error_code ec) {
      if (ec) {
        log::Error("[websocket] could not upgrade connection", {{"error", ec.message()}});
        return;
      }
      // Registration comes only after a successful upgrade, so the hub never sees a connection
      // that failed it. Read then starts the reader chain.
      self->server_->hub().Register(self);
      self->Read();
    });
  }

  void KickWriter() override {
    // Write runs from the connection's executor instead of on the caller's thread, alongside the
    // read and write completion handlers.
    net::post(ws_.get_executor(), [self = Self()] { self->Write(); });
  }

 private:
  // Relies on rpc::Client's shared_from_this. Each lambda that captures this pointer keeps the
  // session alive until its operation completes.
  std::shared_ptr<WsSession> Self() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

  void Read() {
    ws_.async_read(buffer_, [self = Self()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::closed) {
        const auto code = ws_.reason().code;
        // A close frame without a code is shown as 1005. Codes 1000, 1001 and 1006 are not logged,
        // and every read error ends in Finish.
        const auto shown = code == websocket::close_code::none ? 1005 : static_cast<int>(code);
        if (shown != 1000 && shown != 1001 && shown != 1006) {
          log::Error("websocket read error",
                     {{"error", fmt::format("websocket: close {} {}", shown, std::string(ws_.reason().reason.data(), ws_.reason().reason.size()))}});
        }
      }
      Finish();
      return;
    }
    // Only text messages are handed on. Binary ones are dropped, though the buffer is still
    // consumed below.
    if (ws_.got_text()) {
      std::string frame = beast::buffers_to_string(buffer_.data());
      // The frame is copied out because buffer_ is cleared and reused for the next read right
      // after.
      rpc::Go([self = Self(), frame = std::move(frame)] { self->processMsg(frame); });
    }
    buffer_.consume(buffer_.size());
    Read();
  }

  // The reader has ended: leave the hub (frames not yet written go back to the buffer of this id)
  // and close the connection.
  void Finish() {
    // closed_ keeps any later Write from starting a frame. Cancelling the timer stops a pending
    // write deadline from firing after the socket is gone.
    closed_ = true;
    server_->hub().Unregister(Self());
    timer_.cancel();
    beast::error_code ignored;
    // Errors are ignored because the write path or the deadline may already have closed the
    // socket.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void Write() {
    // A call while a frame is in flight returns at once. The completion handler calls Write again,
    // so queued frames drain one at a time.
    if (writing_ || closed_) return;
    auto frame = TakeFrame();
    if (!frame) return;
    writing_ = true;
    // current_ owns the bytes until async_write completes, since net::buffer only refers to them.
    current_ = std::move(*frame);
    timer_.expires_after(kWriteTimeout);
    // If the deadline fires first, closing the socket makes the pending write fail, and the read
    // as well.
    timer_.async_wait([self = Self()](beast::error_code ec) {
      if (ec) return;  // cancelled: the write ended in time
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
    ws_.text(true);
    ws_.async_write(net::buffer(current_), [self = Self()](beast::error_code ec, size_t) {
      self->timer_.cancel();
      self->writing_ = false;
      if (ec) {
        log::Error("could not write response message", {{"error", ec.message()}});
        // The connection is broken: no later write can succeed. Stop writing and end the reader,
        // which hands the frames still queued back to the buffer of this id.
        self->closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
        return;
      }
      // Goes on with the next queued frame; TakeFrame returning none ends the chain.
      self->Write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer timer_;
  std::shared_ptr<rpc::WSServer> server_;
  std::string current_;
  bool writing_ = false;
  bool closed_ = false;
};

// Reads the upgrade request and applies the checks that come before the websocket handshake.
class Handshake : public std::enable_shared_from_this<Handshake> {
 public:
  Handshake(tcp::socket socket, std::shared_ptr<rpc::WSServer> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void Run() {
    stream_.expires_after(kHandshakeTimeout);
    // The lambda holds the only reference: on a read error or timeout the Handshake and its socket
    // are destroyed without a reply.
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;  // nothing readable arrived; no handshake to refuse
      self->Check();
    });
  }

 private:
  void Check() {
    std::optional<std::string> origin;
    if (auto it = req_.find(http::field::origin); it != req_.end()) origin = std::string(it->value());
    const std::string target(req_.target());
    // A GET without upgrade headers gets 400. Any other method, upgrade or not, gets 405 from the
    // next check.
    if (!websocket::is_upgrade(req_) && req_.method() == http::verb::get) {
      return Refuse(http::status::bad_request, "websocket: the client is not using the websocket protocol");
    }
    if (req_.method() != http::verb::get) {
      return Refuse(http::status::method_not_allowed, "websocket: request method is not GET");
    }
    if (!server_->CheckOrigin(origin)) {
      return Refuse(http::status::forbidden, "websocket: request origin not allowed");
    }
    // The token comes from the "token" query parameter and the client id from "id"; a missing id
    // becomes the empty string.
    if (!server_->CheckToken(QueryParam(target, "token"))) {
      return Refuse(http::status::forbidden, "websocket: missing or wrong token");
    }
    // The tcp_stream deadline is cleared before the stream moves into the session, so the upgrade
    // is then bounded only by the websocket timeout set in Accept.
    stream_.expires_never();
    auto session = std::make_shared<WsSession>(std::move(stream_), QueryParam(target, "id"), server_);
    session->Accept(std::move(req_));
  }

  void Refuse(http::status status, std::string_view why) {
    log::Error("[websocket] could not upgrade connection", {{"error", why}});
    // The response is captured in the write lambda so it outlives async_write. Its body is the
    // reason phrase plus a newline, e.g. "Forbidden\n".
    auto res = std::make_shared<http::response<http::string_body>>(status, req_.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = std::string(http::obsolete_reason(status)) + "\n";
    res->keep_alive(false);
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
      beast::error_code ignored;
      // Only the sending side is shut down. The socket closes when the last reference to the
      // Handshake is released.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  std::shared_ptr<rpc::WSServer> server_;
};

}  // namespace

util::Result<std::unique_ptr<Server>> ServeWebsocket(std::shared_ptr<rpc::WSServer> ws) {
  // Each accepted socket gets its own Handshake, kept alive by the read that Run starts.
  return Listen([ws](tcp::socket socket) { std::make_shared<Handshake>(std::move(socket), ws)->Run(); },
                "[ws] server error");
}

std::unique_ptr<Server> RunWSServer(const std::string& webAddr, const std::string& token) {
  // The process-wide server lives as long as the process; the pointer does not own it.
  std::shared_ptr<rpc::WSServer> ws(&rpc::NewWSServer("http://" + webAddr, token), [](rpc::WSServer*) {});
  auto server = ServeWebsocket(std::move(ws));
  // Failing to listen is fatal through log::Fatal; on success the listener is handed to the
  // caller.
  if (!server.ok()) log::Fatal("could not start websocket listener", {{"error", server.error()}});
  return std::move(*server);
}

}  // namespace omnel::server
