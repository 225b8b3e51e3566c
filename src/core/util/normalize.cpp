/*
 * Builds the matching key for names as code points: it decodes lossily, trims White_Space,
 * lower-cases each code point, compatibility-decomposes, drops non-spacing marks, then
 * compatibility-recomposes and encodes back to UTF-8. utf8proc works only on UTF-8, so Map
 * round-trips through EncodeUtf8 and DecodeUtf8Lossy. Example: " Café " trims to "Café" and lowers
 * to "café"; decomposition splits é into e plus a combining acute, the acute is dropped, and the
 * result is "cafe".
 */
#include "core/util/normalize.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace omnel::util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// utf8proc's decomposition/composition over a code point sequence.
std::u32string Map(const std::u32string& in, utf8proc_option_t options) {
  if (in.empty()) return {};
  // utf8proc maps UTF-8 text; encode, map, decode.
  std::string utf8 = EncodeUtf8(in);
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                   static_cast<utf8proc_ssize_t>(utf8.size()), &out, options);
  // On any utf8proc error the input comes back unmapped, so Normalize still yields a result; the
  // buffer utf8proc allocated is released with free because utf8proc allocates it with malloc.
  if (n < 0 || !out) {
    std::free(out);
    return in;
  }
  std::u32string result = DecodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(out), static_cast<size_t>(n)));
  std::free(out);
  return result;
}

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string DecodeUtf8Lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // one invalid byte, replaced, and decoding resumes after it
      out.push_back(kReplacement);
      ++p;
      --left;
      continue;
    }
    out.push_back(static_cast<char32_t>(cp));
    p += n;
    left -= n;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  // Four bytes are enough for any code point up to U+10FFFF.
  utf8proc_uint8_t buf[4];
  for (char32_t c : text) {
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string Normalize(std::string_view text) {
  std::u32string s = DecodeUtf8Lossy(text);

  size_t begin = 0, end = s.size();
  while (begin < end && IsSpace(s[begin])) ++begin;
  while (end > begin && IsSpace(s[end - 1])) --end;
  s = s.substr(begin, end - begin);

  // Lower-casing runs before decomposition, and trimming ran before both, so white space inside
  // the name survives.
  for (char32_t& c : s) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));

  s = Map(s, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_STABLE));

  std::u32string kept;
  kept.reserve(s.size());
  for (char32_t c : s) {
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_MN) kept.push_back(c);
  }

  return EncodeUtf8(Map(kept, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_STABLE)));
}

}  // namespace omnel::util
