/*
 * Converts account times between system_clock time points and RFC 3339 text, and defines the field
 * tables through which the convert layer encodes, decodes and walks each account record.
 * FormatTime and ParseTime are the two directions of the text form. Time's JSON and SQL methods
 * build on them: JSON writes the zero time as a fixed sentinel, and SQL writes it as an empty
 * string. The kSecret flag in the tables marks the fields that ClearCredentials blanks through
 * convert::ForEachSecret.
 */
#include "core/settings/account_info.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <limits>

namespace omnel::account {

using convert::Field;
using convert::FieldTable;
using convert::kOmitEmpty;
using convert::kSecret;

std::string FormatTime(const Time& t) {
  if (t.IsZero()) return "";
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.value.time_since_epoch()).count();
  // Floor division: ns = -1 first gives secs 0 and frac -1, and the fix-up turns that into secs -1
  // and frac 999999999, printed "1969-12-31T23:59:59.999999999Z".
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // gmtime_r splits the seconds in UTC, which is why the text always ends in "Z".
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac) {
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

namespace {
bool IsDigits(const std::string& s, size_t at, size_t n) {
  for (size_t k = at; k < at + n; ++k)
    if (k >= s.size() || s[k] < '0' || s[k] > '9') return false;
  return true;
}
}  // namespace

util::Result<Time> ParseTime(std::string_view text) {
  // Empty text is the zero time, the inverse of FormatTime's "".
  if (text.empty()) return Time{};
  const std::string s(text);
  int y, mo, d, h, mi, sec, n = 0;
  // %n stores how many characters were consumed. Requiring 19 ties the six fields to the full
  // "YYYY-MM-DDTHH:MM:SS" prefix.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6 || n != 19) {
    return util::Error("cannot parse \"" + s + "\" as a time", util::ErrorKind::Invalid);
  }
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Only the first nine fraction digits count, and later ones are skipped. The padding below
      // scales to nanoseconds, so ".5" becomes 500000000.
      if (digits < 9) frac = frac * 10 + (s[i] - '0'), ++digits;
      ++i;
    }
    while (digits++ < 9) frac *= 10;
  }
  int offset = 0;
  // After the seconds and fraction, three endings are accepted: "Z"; a "+HH:MM" or "-HH:MM" offset
  // that ends the text; or nothing, which is read as UTC. Anything else fails the check below.
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':' && IsDigits(s, i + 1, 2) &&
             IsDigits(s, i + 4, 2)) {
    const int oh = (s[i + 1] - '0') * 10 + (s[i + 2] - '0'), om = (s[i + 4] - '0') * 10 + (s[i + 5] - '0');
    // "+02:00" gives offset 7200. It is subtracted below, so "12:00:00+02:00" is stored as
    // 10:00:00 UTC.
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  }
  if (i != s.size()) return util::Error("cannot parse \"" + s + "\" as a time", util::ErrorKind::Invalid);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the broken-down fields as UTC, and the offset then shifts the result to UTC.
  const int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
  constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  // kMaxSecs is 9223372035, which keeps seconds(secs) plus up to 999999999 ns within a signed
  // 64-bit nanosecond count.
  if (secs > kMaxSecs || secs < -kMaxSecs) {
    return util::Error("time \"" + s + "\" out of range", util::ErrorKind::Invalid);
  }
  Time t;
  t.value = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(secs) +
                                                                      std::chrono::nanoseconds(frac)));
  return t;
}

// In JSON the zero time becomes "0001-01-01T00:00:00Z" rather than FormatTime's "", and
// FromJsonValue maps that exact text back to zero.
Json Time::ToJsonValue() const { return IsZero() ? Json("0001-01-01T00:00:00Z") : Json(FormatTime(*this)); }

util::Error Time::FromJsonValue(const Json& j) {
  // Null and the sentinel both give the zero time. Any other string must pass ParseTime.
  if (j.is_null()) {
    *this = Time{};
    return {};
  }
  if (!j.is_string()) return util::Error("a time must be a text", util::ErrorKind::Invalid);
  const std::string s = j.get<std::string>();
  if (s == "0001-01-01T00:00:00Z") {
    *this = Time{};
    return {};
  }
  auto t = ParseTime(s);
  if (!t.ok()) return t.error();
  *this = *t;
  return {};
}

// SQL has no sentinel: the zero time is stored as "", which FromSqlValue hands to ParseTime and so
// reads back as zero.
convert::SqlValue Time::ToSqlValue() const { return FormatTime(*this); }

util::Error Time::FromSqlValue(const convert::SqlValue& v) {
  // A string goes through FromJsonValue, so both the sentinel and RFC 3339 text are accepted. Any
  // non-string value resets to the zero time.
  if (const auto* s = std::get_if<std::string>(&v)) return FromJsonValue(*s);
  *this = Time{};
  return {};
}

const FieldTable& OAuthToken::Fields() {
  // Each table is built once on first call. A Field entry pairs a member with its name and JSON
  // key, and kSecret marks the credentials that ForEachSecret visits.
  static const FieldTable t{"OAuthToken",
                            "",
                            {
                                Field<&OAuthToken::AccessToken>("AccessToken", "access_token", "", kSecret),
                                Field<&OAuthToken::TokenType>("TokenType", "token_type", "", kOmitEmpty),
                                Field<&OAuthToken::RefreshToken>("RefreshToken", "refresh_token", "",
                                                                 kSecret | kOmitEmpty),
                                Field<&OAuthToken::Expiry>("Expiry", "expiry", "", kOmitEmpty),
                            }};
  return t;
}

const FieldTable& Soundcloud::Fields() {
  static const FieldTable t{"Soundcloud",
                            "",
                            {Field<&Soundcloud::ClientID>("ClientID", "clientId"),
                             Field<&Soundcloud::AccessToken>("AccessToken", "accessToken", "", kSecret)}};
  return t;
}

const FieldTable& Dropbox::Fields() {
  static const FieldTable t{"Dropbox", "", {Field<&Dropbox::AccessToken>("AccessToken", "accessToken", "", kSecret)}};
  return t;
}

const FieldTable& Spotify::Fields() {
  static const FieldTable t{"Spotify",
                            "",
                            {Field<&Spotify::Username>("Username", "username"),
                             Field<&Spotify::AuthData>("AuthData", "authData", "", kSecret)}};
  return t;
}

const FieldTable& GAParams::Fields() {
  static const FieldTable t{
      "GAParams", "", {Field<&GAParams::CID>("CID", "cid"), Field<&GAParams::UID>("UID", "uid")}};
  return t;
}

// The nested records are fields of Info, so one table describes the whole account record,
// sub-records included.
const FieldTable& Info::Fields() {
  static const FieldTable t{"Info",
                            "",
                            {
                                Field<&Info::UserID>("UserID", "userId"),
                                Field<&Info::Email>("Email", "email"),
                                Field<&Info::FirstName>("FirstName", "firstName"),
                                Field<&Info::LastName>("LastName", "lastName"),
                                Field<&Info::CloudToken>("CloudToken", "cloudToken", "", kSecret),
                                Field<&Info::Servers>("Servers", "servers"),
                                Field<&Info::Soundcloud>("Soundcloud", "soundcloud"),
                                Field<&Info::Dropbox>("Dropbox", "dropbox"),
                                Field<&Info::Spotify>("Spotify", "spotify"),
                                Field<&Info::GAParams>("GAParams", "gaParams"),
                                Field<&Info::OAuthToken>("OAuthToken", "OAuthToken"),
                            }};
  return t;
}

void ClearCredentials(Info& info) {
  // Every secret string the walk hands over is emptied in place; the name argument is not used.
  convert::ForEachSecret(Info::Fields(), &info, [](const std::string&, std::string& v) { v.clear(); });
}

}  // namespace omnel::account
