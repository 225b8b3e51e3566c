#pragma once
// The threads that run the servers' network I/O, and the accept loop both servers share.
// Internal to the server implementation files.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>

#include "core/server/server.h"

namespace omnel::server {

// One process-wide I/O context with its threads, started on first use and never stopped: open
// connections may outlive the servers' shut-down until the process ends.
boost::asio::io_context& IoContext();

// Accepts connections on 127.0.0.1 with a port the system picks; each socket gets its own strand.
// Shutdown (or destruction) closes the listener. A failing accept is logged at level error with
// errorMessage and accepting goes on a moment later.
using OnAccept = std::function<void(boost::asio::ip::tcp::socket)>;
util::Result<std::unique_ptr<Server>> Listen(OnAccept onAccept, std::string errorMessage);

}  // namespace omnel::server
