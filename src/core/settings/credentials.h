#pragma once
// The platform's credential store: one entry per credential. On Linux the Secret Service (through
// libsecret); where none can be reached, credentials live in memory for the session only.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/util/error.h"

namespace omnel::settings {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Fails with kind NotFound when there is no such entry, kind Unavailable when the store cannot
  // be reached: callers must tell the two apart (an unreadable credential is not a missing one).
  virtual util::Result<std::string> Get(const std::string& name) = 0;
  virtual util::Error Set(const std::string& name, const std::string& secret) = 0;
  // Removing a missing entry succeeds.
  virtual util::Error Delete(const std::string& name) = 0;
};

// Entries carry the attributes "application" and "credential" (the credential's name). Once the
// Secret Service has been found unreachable, the rest of the session works from memory: writes
// are kept there (with one warning in the log) and reads of anything not written this session
// fail as unavailable.
class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string application = "omnel");
  ~SecretServiceStore() override;

  util::Result<std::string> Get(const std::string& name) override;
  util::Error Set(const std::string& name, const std::string& secret) override;
  util::Error Delete(const std::string& name) override;

  // False once the service has been found unreachable.
  bool Available();

 private:
  util::Error Connect();  // under mu_
  void FallBack(const util::Error& cause);

  std::mutex mu_;
  std::string application_;
  bool connected_ = false;
  bool unavailable_ = false;
  // What the session changed while the service was unreachable: value, or nullopt for a removal.
  std::map<std::string, std::optional<std::string>> memory_;
};

}  // namespace omnel::settings
