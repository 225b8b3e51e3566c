#pragma once
// The embedded file system of the web app: everything under "data/".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/server.h"

namespace omnel::efs {

// The bytes of an embedded file by its full name ("data/index.html"), or nothing.
std::optional<std::string_view> Open(std::string_view name);
// Every embedded file's name, sorted.
std::vector<std::string> List();
// The web server's view: a request path ("static/app.js") opens "data/" followed by it.
server::FileSystem WebEFS();

}  // namespace omnel::efs
