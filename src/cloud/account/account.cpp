/*
 * Keeps the account service and a token source that points at it; New replaces both under one
 * mutex. Get gives an empty string when there is no service or no OAuth token, and Refresh always
 * fails as Unavailable.
 */
#include "cloud/account/account.h"

#include <memory>
#include <mutex>

namespace omnel::account {

namespace {
std::mutex g_mu;
std::unique_ptr<Service> g_service;
std::unique_ptr<TokenSource> g_tokens;
}  // namespace

Service* New(Store& store) {
  std::lock_guard lk(g_mu);
  g_service = std::make_unique<Service>(store);
  g_tokens = std::make_unique<TokenSource>(g_service.get());
  return g_service.get();
}

TokenSource* Tokens() {
  std::lock_guard lk(g_mu);
  return g_tokens.get();
}

std::string TokenSource::Get() {
  if (!account_) return "";
  const Info info = account_->GetInfo();
  return info.OAuthToken ? info.OAuthToken->AccessToken : "";
}

util::Error TokenSource::Refresh() {
  return util::Error("could not refresh token: not signed in", util::ErrorKind::Unavailable);
}

}  // namespace omnel::account
