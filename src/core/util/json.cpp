/*
 * Serialises Json by hand so that every number follows one rule, walking arrays and objects
 * recursively and handing strings, booleans, null and integers to the library's dump with invalid
 * UTF-8 replaced. The first non-finite double anywhere aborts the walk, and DumpJson then discards
 * the partial output. ParseJson turns library exceptions into Invalid errors.
 */
#include "core/util/json.h"

#include <fmt/format.h>

#include <cmath>

namespace omnel::util {
namespace {

Error Dump(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return Error(fmt::format("json: unsupported value: {}", d), ErrorKind::Invalid);
      if (d == std::trunc(d) && std::fabs(d) < 1e21) {
        out += fmt::format("{:.0f}", d);
        // fmt prints -0.0 as "-0"; dropping the last two characters and appending "0" writes it as
        // "0".
        if (d == 0 && std::signbit(d)) out = out.substr(0, out.size() - 2) + "0";
      } else {
        out += fmt::format("{}", d);
      }
      return {};
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        OMNEL_TRY(Dump(e, out));
      }
      out.push_back(']');
      return {};
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.push_back(':');
        OMNEL_TRY(Dump(it.value(), out));
      }
      out.push_back('}');
      return {};
    }
    default:
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
      return {};
  }
}

}  // namespace

Result<std::string> DumpJson(const Json& value) {
  std::string out;
  if (Error e = Dump(value, out)) return e;
  return out;
}

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(e.what(), ErrorKind::Invalid);
  }
}

}  // namespace omnel::util
