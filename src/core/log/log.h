#pragma once
// The one process-wide structured logger: a level, a short message, fields sorted by key.
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/util/error.h"

namespace omnel::log {

enum class Level { Panic = 0, Fatal, Error, Warning, Info, Debug };

std::string_view LevelName(Level level);

// One key=value field of an entry. Values are kept as text.
struct Field {
  std::string key;
  std::string value;

  Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Field(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Field(std::string k, const util::Error& e) : key(std::move(k)), value(e.Text()) {}
  Field(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  template <class V, std::enable_if_t<std::is_arithmetic_v<V> && !std::is_same_v<V, bool>, int> = 0>
  Field(std::string k, V v) : key(std::move(k)), value(fmt::format("{}", v)) {}
  template <class Rep, class Period>
  Field(std::string k, std::chrono::duration<Rep, Period> d)
      : key(std::move(k)), value(FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d))) {}

  static std::string FormatDuration(std::chrono::nanoseconds d);
};

using Fields = std::vector<Field>;

// Writes one entry when the level is enabled.
void Write(Level level, std::string_view msg, Fields fields = {});
bool Enabled(Level level);

inline void Error(std::string_view msg, Fields fields = {}) { Write(Level::Error, msg, std::move(fields)); }
inline void Warn(std::string_view msg, Fields fields = {}) { Write(Level::Warning, msg, std::move(fields)); }
inline void Info(std::string_view msg, Fields fields = {}) { Write(Level::Info, msg, std::move(fields)); }
inline void Debug(std::string_view msg, Fields fields = {}) { Write(Level::Debug, msg, std::move(fields)); }
// Writes the entry at level fatal and ends the process with status 1 at once.
[[noreturn]] void Fatal(std::string_view msg, Fields fields = {});

template <class... A>
void Errorf(fmt::format_string<A...> f, A&&... a) { Error(fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void Warnf(fmt::format_string<A...> f, A&&... a) { Warn(fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void Infof(fmt::format_string<A...> f, A&&... a) { Info(fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void Debugf(fmt::format_string<A...> f, A&&... a) {
  if (Enabled(Level::Debug)) Debug(fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) { Fatal(fmt::format(f, std::forward<A>(a)...)); }

// Set-up. Before any of these the logger writes plain lines to standard error at level info.
void SetLevel(Level level);
Level GetLevel();
// Output file descriptor (not closed by the logger) and whether lines are coloured.
void SetOutput(int fd, bool colored);

// The line forms, exposed for tests.
std::string FormatPlain(std::string_view time, Level level, std::string_view msg, Fields fields);
std::string FormatColored(std::string_view time, Level level, std::string_view msg, Fields fields);
// A value quoted when it holds anything but letters, digits and - . _ / @ ^ +.
std::string QuoteIfNeeded(std::string_view value);
// Date, T, local time of day with six decimals of the seconds, no zone.
std::string Timestamp(std::chrono::system_clock::time_point tp);

}  // namespace omnel::log
