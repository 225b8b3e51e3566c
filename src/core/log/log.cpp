/*
 * Formats and writes log entries. Write checks the level, stamps local time, stable-sorts the
 * fields by key and renders either a plain key=value line or an ANSI-coloured one, then writes it
 * to the configured descriptor. The level, descriptor and colour flag are atomics, so SetLevel and
 * SetOutput may run while other threads log. Values made only of plain characters go out bare; all
 * other values are quoted with escapes, using utf8proc to walk the UTF-8 and classify code points.
 */
#include "core/log/log.h"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

namespace omnel::log {
namespace {

// An entry is written when its level number is at most this. The default Info (4) hides Debug (5).
std::atomic<int> g_level{static_cast<int>(Level::Info)};
// Descriptor 2 is standard error.
std::atomic<int> g_fd{2};
std::atomic<bool> g_colored{false};

// These are ANSI foreground codes: 31 red for panic, fatal and error, 33 yellow, 36 cyan, 37
// white. The final return covers values outside the enum.
int LevelColor(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal:
    case Level::Error:
      return 31;
    case Level::Warning:
      return 33;
    case Level::Info:
      return 36;
    case Level::Debug:
      return 37;
  }
  return 37;
}

// Only these characters may appear in an unquoted value; a space, '=' or quote forces quoting.
bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

bool Printable(int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Double-quoted with backslash escapes: printable characters stay as they are, other characters
// become \uXXXX (\UXXXXXXXX), bytes that are not UTF-8 become \xNN.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    // utf8proc_iterate returns the byte length of the next code point, or a negative error for a
    // malformed sequence. On error only one byte is escaped and decoding resumes at the next byte,
    // so the bytes a, 0xFF, b give "a\xffb".
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += fmt::format("\\x{:02x}", *p);
      ++p;
      --left;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Other C0 controls and DEL keep the two-digit form, e.g. 0x1b gives \x1b.
        if (cp < 0x20 || cp == 0x7f) {
          out += fmt::format("\\x{:02x}", cp);
        } else if (!Printable(cp)) {
          out += cp < 0x10000 ? fmt::format("\\u{:04x}", cp) : fmt::format("\\U{:08x}", cp);
        } else {
          // Printable code points are copied as their original bytes.
          out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        }
    }
    p += n;
    left -= n;
  }
  out.push_back('"');
  return out;
}

// Pads to a width in characters (not bytes), as the coloured form aligns its messages.
std::string PadRight(std::string_view s, size_t width) {
  size_t chars = 0;
  // Counts bytes that are not UTF-8 continuation bytes, so "café" (5 bytes) counts 4 and is padded
  // to width 44 with 40 spaces. Longer text is kept whole.
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  std::string out(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

void SortFields(Fields& fields) {
  // The stable sort keeps repeated keys in the order they were given.
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
}

void WriteAll(int fd, const std::string& line) {
  // One write per entry, so concurrent entries never interleave within a line.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    // Gives up on an error or a zero-byte write, and the rest of the entry is dropped without
    // report.
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
  }
  return "unknown";
}

// Chooses the unit by magnitude: 999ns stays "999ns", 1500000ns gives "1.5ms" and 90s gives "90s".
// The {:g} format drops trailing zeros.
std::string Field::FormatDuration(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  if (d.count() == 0) return "0s";
  if (std::abs(ns) < 1e3) return fmt::format("{}ns", d.count());
  if (std::abs(ns) < 1e6) return fmt::format("{:g}µs", ns / 1e3);
  if (std::abs(ns) < 1e9) return fmt::format("{:g}ms", ns / 1e6);
  return fmt::format("{:g}s", ns / 1e9);
}

std::string QuoteIfNeeded(std::string_view value) {
  // All_of holds for empty text, hence the explicit check. "a/b-1.2" stays as it is, while "a b"
  // becomes "\"a b\"".
  if (!value.empty() && std::all_of(value.begin(), value.end(), Plain)) return std::string(value);
  if (value.empty()) return std::string();
  return Quote(value);
}

std::string Timestamp(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  // The sub-second remainder is printed as six zero-padded microsecond digits, e.g.
  // 12:00:05.000042.
  const auto secs = time_point_cast<seconds>(tp);
  auto micros = duration_cast<microseconds>(tp - secs).count();
  if (micros < 0) micros += 1000000;
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  // localtime_r fills the caller's struct rather than a shared static buffer, so concurrent
  // writers do not overwrite each other's time.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:06d}", buf, micros);
}

std::string FormatPlain(std::string_view time, Level level, std::string_view msg, Fields fields) {
  SortFields(fields);
  // Field order is time, level, msg (only when non-empty), then the sorted fields, e.g. time=…
  // level=info msg="disk full" path=/tmp.
  std::string out = "time=" + QuoteIfNeeded(time) + " level=" + std::string(LevelName(level));
  if (!msg.empty()) out += " msg=" + QuoteIfNeeded(msg);
  for (const auto& f : fields) out += " " + f.key + "=" + QuoteIfNeeded(f.value);
  out.push_back('\n');
  return out;
}

std::string FormatColored(std::string_view time, Level level, std::string_view msg, Fields fields) {
  SortFields(fields);
  const int color = LevelColor(level);
  // The level name is cut to four letters and upper-cased, so "warning" shows as WARN and "debug"
  // as DEBU.
  std::string name(LevelName(level).substr(0, 4));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  // The message is padded to 44 characters so the fields line up; \x1b[0m resets the colour.
  std::string out = fmt::format("\x1b[{}m{}\x1b[0m[{}] {} ", color, name, time, PadRight(msg, 44));
  for (const auto& f : fields) out += fmt::format(" \x1b[{}m{}\x1b[0m={}", color, f.key, QuoteIfNeeded(f.value));
  out.push_back('\n');
  return out;
}

// A relaxed load suffices because only the threshold value itself is read.
bool Enabled(Level level) { return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed); }

void Write(Level level, std::string_view msg, Fields fields) {
  if (!Enabled(level)) return;
  const std::string ts = Timestamp(std::chrono::system_clock::now());
  // The flag is read for each entry, so SetOutput takes effect from the next line.
  const std::string line = g_colored.load() ? FormatColored(ts, level, msg, std::move(fields))
                                            : FormatPlain(ts, level, msg, std::move(fields));
  WriteAll(g_fd.load(), line);
}

void Fatal(std::string_view msg, Fields fields) {
  Write(Level::Fatal, msg, std::move(fields));
  // _Exit skips destructors and atexit handlers. The entry has already gone straight to the
  // descriptor, so no buffered output of it is lost.
  std::_Exit(1);
}

void SetLevel(Level level) { g_level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(g_level.load()); }
void SetOutput(int fd, bool colored) {
  g_fd.store(fd);
  g_colored.store(colored);
}

}  // namespace omnel::log
