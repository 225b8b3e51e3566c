// The web server: the carried web app by path, with content types and byte ranges.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <map>

#include "core/log/log.h"
#include "core/server/io_pool.h"
#include "core/server/server.h"
#include "core/util/fs.h"

namespace omnel::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Each request read, including the idle wait before it, must finish within this time or the
// session closes.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

// The value of one hexadecimal digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request target's path, percent-decoded and cleaned ("." and ".." resolved, never above the
// root), without the leading "/". Empty for the root. Nothing when it cannot be decoded.
std::optional<std::string> RequestPath(std::string_view target) {
  // Query and fragment are dropped before decoding, so an encoded "?" in the path stays part of
  // the path.
  target = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%') {
      // A '%' must be followed by two hex digits: "%4" at the end or "%zz" makes the whole path
      // undecodable.
      if (i + 2 >= target.size() || HexValue(target[i + 1]) < 0 || HexValue(target[i + 2]) < 0) return std::nullopt;
      const char c = static_cast<char>(HexValue(target[i + 1]) * 16 + HexValue(target[i + 2]));
      // An encoded NUL makes the path undecodable.
      if (c == '\0') return std::nullopt;
      decoded.push_back(c);
      i += 2;
    } else {
      decoded.push_back(target[i]);
    }
  }
  // Cleaned as a rooted path, so ".." can never climb above the web app's root.
  std::string out = util::CleanPath("/" + decoded).substr(1);
  // A trailing slash survives cleaning so that Handle can add index.html: "/docs/" gives "docs/".
  // The root stays empty.
  if (!decoded.empty() && decoded.back() == '/' && !out.empty()) out.push_back('/');
  return out;
}

// One "bytes=first-last" range of a file of `size` bytes; nothing when absent or not a single
// range we serve; {0,0,false} when unsatisfiable.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  // False only in the {0,0,false} result, which Handle answers with 416.
  bool satisfiable = true;
};

std::optional<ByteRange> ParseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  // Another unit, or no "bytes=" prefix, means the header is ignored and the whole file is sent.
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view spec = header.substr(kPrefix.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: the whole file
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // Spaces around a number are allowed; any other character, or digits beyond uint64_t, make the
  // range ignored.
  auto number = [](std::string_view s, uint64_t& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  ByteRange r;
  uint64_t n = 0;
  if (a.find_first_not_of(' ') == std::string_view::npos) {  // suffix: the last n bytes
    if (!number(b, n)) return std::nullopt;
    // Example for 1000 bytes: "bytes=-200" gives 800-999 and "bytes=-5000" gives 0-999.
    // "bytes=-0", or any suffix of an empty file, cannot be served.
    if (n == 0 || size == 0) return ByteRange{0, 0, false};
    r.first = n >= size ? 0 : size - n;
    r.last = size - 1;
    return r;
  }
  if (!number(a, r.first)) return std::nullopt;
  if (b.find_first_not_of(' ') == std::string_view::npos) {
    // An open end runs to the last byte: "bytes=500-" on 1000 bytes gives 500-999.
    r.last = size == 0 ? 0 : size - 1;
  } else {
    // A last byte below the first, as in "bytes=9-3", makes the header ignored rather than
    // refused.
    if (!number(b, r.last) || r.last < r.first) return std::nullopt;
    // A last byte past the end is cut: "bytes=900-2000" on 1000 bytes gives 900-999.
    if (r.last >= size) r.last = size - 1;
  }
  // A start at or past the end cannot be served; on an empty file every range ends here.
  if (r.first >= size) return ByteRange{0, 0, false};
  return r;
}

using Request = http::request<http::empty_body>;
using SpanResponse = http::response<http::span_body<const char>>;

// One keep-alive HTTP connection. Read, Handle and Send form a loop that reads a request, answers
// it and reads the next. Each callback holds a shared_ptr to the session, so the session lives
// while an operation is pending.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<const FileSystem> files)
      : stream_(std::move(socket)), files_(std::move(files)) {}

  void Read() {
    // Cleared so that header fields of the previous request do not carry over.
    req_ = {};
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Handle();
    });
  }

 private:
  void Close() {
    beast::error_code ignored;
    // Only the sending side is shut; the socket itself goes when the last callback lets go of the
    // session.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  template <class Response>
  void Send(std::shared_ptr<Response> res) {
    // The connection stays open only when the request allows it; otherwise the write's callback
    // closes it.
    res->keep_alive(req_.keep_alive());
    // res is captured so the response outlives the asynchronous write.
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) return self->Close();
      self->Read();
    });
  }

  void SendText(http::status status, std::string text) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req_.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    if (req_.method() != http::verb::head) res->body() = std::move(text);
    res->prepare_payload();
    Send(std::move(res));
  }

  void Handle() {
    // Any method but GET and HEAD gets 405 with an Allow header naming both.
    if (req_.method() != http::verb::get && req_.method() != http::verb::head) {
      auto res = std::make_shared<http::response<http::string_body>>(http::status::method_not_allowed, req_.version());
      res->set(http::field::allow, "GET, HEAD");
      res->prepare_payload();
      return Send(std::move(res));
    }
    auto path = RequestPath(req_.target());
    if (!path) return SendText(http::status::bad_request, "400 bad request\n");
    // Directory paths and the root get their index.html: "" gives "index.html" and "docs/" gives
    // "docs/index.html".
    if (path->empty() || path->back() == '/') *path += "index.html";
    auto data = (*files_)(*path);
    if (!data) return SendText(http::status::not_found, "404 page not found\n");

    const uint64_t size = data->size();
    auto res = std::make_shared<SpanResponse>(http::status::ok, req_.version());
    res->set(http::field::content_type, ContentType(*path));
    res->set(http::field::accept_ranges, "bytes");
    // body views the file's bytes; a range narrows the view without copying.
    std::string_view body = *data;
    if (auto it = req_.find(http::field::range); it != req_.end()) {
      // A header that ParseRange cannot use leaves the answer a 200 with the whole file.
      if (auto range = ParseRange(it->value(), size)) {
        if (!range->satisfiable) {
          auto bad = std::make_shared<http::response<http::string_body>>(http::status::range_not_satisfiable,
                                                                         req_.version());
          bad->set(http::field::content_range, "bytes */" + std::to_string(size));
          bad->prepare_payload();
          return Send(std::move(bad));
        }
        res->result(http::status::partial_content);
        res->set(http::field::content_range, "bytes " + std::to_string(range->first) + "-" +
                                                 std::to_string(range->last) + "/" + std::to_string(size));
        // The bounds are inclusive: 900-999 yields 100 bytes.
        body = body.substr(range->first, range->last - range->first + 1);
      }
    }
    // HEAD gets the same status and headers as GET, Content-Range included, in a response with an
    // empty body type.
    if (req_.method() == http::verb::head) {
      res->content_length(body.size());
      res->body() = {};
      // The header says how long a GET would be; nothing follows it.
      auto head = std::make_shared<http::response<http::empty_body>>(res->result(), req_.version());
      // Copies every header field set on res so far.
      for (const auto& f : res->base()) head->set(f.name_string(), f.value());
      head->content_length(body.size());
      return Send(std::move(head));
    }
    res->body() = {body.data(), body.size()};
    // prepare_payload sets Content-Length from the span's size.
    res->prepare_payload();
    Send(std::move(res));
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Request req_;
  std::shared_ptr<const FileSystem> files_;
};

}  // namespace

std::string ContentType(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"},           {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},   {".woff", "font/woff"},
      {".woff2", "font/woff2"},               {".ttf", "font/ttf"},
      {".otf", "font/otf"},                   {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},                 {".wav", "audio/wav"},
      {".xml", "text/xml; charset=utf-8"},    {".webmanifest", "application/manifest+json"},
  };
  // An extension counts only when its dot follows the last slash, so "v1.2/readme" has none.
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // Matched case-insensitively: "App.JS" yields ".js" and text/javascript.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

util::Result<std::unique_ptr<Server>> RunFileServer(FileSystem files) {
  // One FileSystem is shared by every session the listener starts.
  auto shared = std::make_shared<const FileSystem>(std::move(files));
  return Listen([shared](tcp::socket socket) { std::make_shared<HttpSession>(std::move(socket), shared)->Read(); },
                "file server start error");
}

}  // namespace omnel::server
