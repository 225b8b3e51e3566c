#include "cloud/account/account.h"

#include <memory>
#include <mutex>

namespace omnel::account {

Service* New(Store& store) {
  static std::mutex mu;
  static std::unique_ptr<Service> service;
  std::lock_guard lk(mu);
  service = std::make_unique<Service>(store);
  return service.get();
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
