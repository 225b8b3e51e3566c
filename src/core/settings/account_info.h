#pragma once
// The signed-in user's account record, kept inside the settings and carried by the sign-in and
// sign-out events. Credential fields are flagged kSecret: they never reach a file, a log or a reply.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/convert/fields.h"

namespace omnel::account {

// A point in time; the zero value (no time) is left out of JSON. JSON form: RFC 3339 in UTC.
struct Time {
  static constexpr const char* kTypeName = "Time";
  std::chrono::system_clock::time_point value{};

  bool IsZero() const { return value == std::chrono::system_clock::time_point{}; }
  bool IsEmpty() const { return IsZero(); }
  bool operator==(const Time&) const = default;

  Json ToJsonValue() const;
  util::Error FromJsonValue(const Json& j);
  convert::SqlValue ToSqlValue() const;
  util::Error FromSqlValue(const convert::SqlValue& v);
};

// Text form "2006-01-02T15:04:05.999999999Z" (fraction only when not zero); a zero time gives "".
std::string FormatTime(const Time& t);
util::Result<Time> ParseTime(std::string_view text);

struct OAuthToken {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  Time Expiry;

  bool operator==(const OAuthToken&) const = default;
  static const convert::FieldTable& Fields();
};

struct Soundcloud {
  std::string ClientID;
  std::string AccessToken;
  bool operator==(const Soundcloud&) const = default;
  static const convert::FieldTable& Fields();
};

struct Dropbox {
  std::string AccessToken;
  bool operator==(const Dropbox&) const = default;
  static const convert::FieldTable& Fields();
};

struct Spotify {
  std::string Username;
  std::string AuthData;
  bool operator==(const Spotify&) const = default;
  static const convert::FieldTable& Fields();
};

struct GAParams {
  std::string CID;
  std::string UID;
  bool operator==(const GAParams&) const = default;
  static const convert::FieldTable& Fields();
};

// The empty record means that nobody is signed in.
struct Info {
  std::string UserID;
  std::string Email;
  std::string FirstName;
  std::string LastName;
  std::string CloudToken;
  std::vector<std::string> Servers;
  account::Soundcloud Soundcloud;
  account::Dropbox Dropbox;
  account::Spotify Spotify;
  account::GAParams GAParams;
  std::optional<account::OAuthToken> OAuthToken;

  bool operator==(const Info&) const = default;
  static const convert::FieldTable& Fields();
};

// Empties every credential of the record (for replies to the page).
void ClearCredentials(Info& info);

// Where the account service keeps its record; the settings store implements it.
class Store {
 public:
  virtual ~Store() = default;
  virtual Info Get() = 0;
  virtual util::Error Set(const Info& info) = 0;
};

}  // namespace omnel::account
