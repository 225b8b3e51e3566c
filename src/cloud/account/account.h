#pragma once
// The account service over the settings store's account view, and its token source.
#include <string>

#include "core/settings/account_info.h"
#include "sync/sync.h"

namespace omnel::account {

// The web app's own address ("http://" + web address); the sign-in sends the browser back to it.
inline std::string AppURL;

class Service {
 public:
  explicit Service(Store& store) : store_(store) {}
  Info GetInfo() { return store_.Get(); }

 private:
  Store& store_;
};

// Creates the process's account service over the store.
Service* New(Store& store);

// The signed-in account's access token, as the synchronisation and the uploads need it.
class TokenSource : public sync::TokenClient {
 public:
  explicit TokenSource(Service* account) : account_(account) {}
  std::string Get() override;
  util::Error Refresh() override;

 private:
  Service* account_;
};

// The token source over the process's account service (made by New), or nullptr before it.
TokenSource* Tokens();

}  // namespace omnel::account
