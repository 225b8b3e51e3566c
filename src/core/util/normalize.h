#pragma once
// The normalised form of a name, used to match and sort library items regardless of case,
// accents and compatibility variants (full-width letters, ligatures, circled digits).
#include <string>
#include <string_view>

namespace omnel::util {

// Trims white space, lower-cases each character (simple mapping), decomposes (NFKD), drops
// non-spacing marks and recomposes (NFKC). Never fails: invalid UTF-8 bytes become U+FFFD.
std::string Normalize(std::string_view text);

// Decodes UTF-8, turning every invalid byte into U+FFFD.
std::u32string DecodeUtf8Lossy(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);

// The Unicode White_Space property.
bool IsSpace(char32_t c);

}  // namespace omnel::util
