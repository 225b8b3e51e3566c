/*
 * Serves the embedded files from a map sorted by name, built once from the generated table. Open
 * looks a full name up, List walks the map in order, and WebEFS puts "data/" in front of a request
 * path before the lookup.
 */
#include "efs/efs.h"

#include <map>

#include "efs/entries.h"

namespace omnel::efs {
namespace {

const std::map<std::string, std::string_view, std::less<>>& Files() {
  // Built on the first call and then reused. The loop stops at the entry whose name is null.
  static const auto files = [] {
    std::map<std::string, std::string_view, std::less<>> m;
    for (const detail::Entry* e = detail::kEntries; e->name; ++e) {
      m.emplace(e->name, std::string_view(e->begin, static_cast<size_t>(e->end - e->begin)));
    }
    return m;
  }();
  return files;
}

}  // namespace

std::optional<std::string_view> Open(std::string_view name) {
  auto it = Files().find(name);
  if (it == Files().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> List() {
  std::vector<std::string> names;
  for (const auto& [name, _] : Files()) names.push_back(name);
  return names;
}

server::FileSystem WebEFS() {
  return [](std::string_view path) { return Open("data/" + std::string(path)); };
}

}  // namespace omnel::efs
