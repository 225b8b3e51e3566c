#pragma once
// The two local servers: the web server that hands the carried web app to the window, and the
// websocket server of the command protocol. Both listen on 127.0.0.1 with a port the system picks.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace omnel::rpc {
class WSServer;
}

namespace omnel::server {

// A running server.
class Server {
 public:
  virtual ~Server() = default;
  // host:port of the listener.
  virtual std::string Address() const = 0;
  // Stops accepting connections. Open websocket connections are not waited for.
  virtual void Shutdown() = 0;
};

// The files the web server serves: a cleaned path without the leading "/" ("index.html",
// "static/app.js") to the file's bytes, or nothing when there is no such file.
using FileSystem = std::function<std::optional<std::string_view>(std::string_view path)>;

// Starts the web server over the given files; the listen error otherwise.
util::Result<std::unique_ptr<Server>> RunFileServer(FileSystem files);

// Serves the websocket protocol of `ws` on a new listener.
util::Result<std::unique_ptr<Server>> ServeWebsocket(std::shared_ptr<rpc::WSServer> ws);

// Starts the process-wide websocket server, allowing the origin "http://" + webAddr and requiring
// the per-run token on every handshake. A failure to listen is fatal.
std::unique_ptr<Server> RunWSServer(const std::string& webAddr, const std::string& token);

// The content type of a file name, by its extension.
std::string ContentType(std::string_view path);

}  // namespace omnel::server
