#pragma once
// The user's settings and the signed-in account record: one record, kept in the file "settings"
// of the data directory's "db" folder, held by one store for the whole run. Credentials of the
// account record live in the credential store, never in the file.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/convert/fields.h"
#include "core/ebus/ebus.h"
#include "core/settings/account_info.h"
#include "core/settings/credentials.h"
#include "core/storage/storage.h"

namespace omnel::settings {

struct WatchFolders {
  bool Enabled = false;
  std::optional<std::vector<std::string>> Folders;  // null until a list was ever set

  bool operator==(const WatchFolders&) const = default;
  static const convert::FieldTable& Fields();
};

struct Settings {
  account::Info AccountInfo;  // written by the account service only, through AccountStore
  bool CueIsPriority = true;
  int64_t TemporaryCacheSize = 1024000000;  // bytes
  double Volume = 0.5;
  settings::WatchFolders WatchFolders;
  std::string DownloadDirectory;

  bool operator==(const Settings&) const = default;
  static const convert::FieldTable& Fields();
};

// The defaults; the download folder is "cache/persistent" in the data directory at call time.
Settings DefaultSettings();

// The JSON form that leaves the process: every credential of the account record empty.
Json PublicJson(Settings s);

class Store;

// The account service's view of the store.
class AccountStore : public account::Store {
 public:
  explicit AccountStore(settings::Store& store) : store_(store) {}
  account::Info Get() override;
  // Replaces the account record and writes the whole settings; publishes nothing.
  util::Error Set(const account::Info& info) override;
  // True when a stored credential could not be read because the credential store was
  // unreachable: the record's empty credentials then mean "unknown", not "signed out", and the
  // account service must not sign out on them. Writes keep such credentials as they are stored.
  bool CredentialsUnavailable();

 private:
  settings::Store& store_;
};

class Store {
 public:
  Store(std::unique_ptr<storage::Storage> storage, std::shared_ptr<CredentialStore> credentials,
        ebus::EventBus* bus);

  Settings GetSettings() const;
  // Applies the changes (keys matched regardless of case, values converted loosely, null leaves
  // a field unchanged) to a copy, stores it, writes it and announces it. The account record is
  // never changed here: that is the account service's, through AccountStore.
  util::Error SetSettings(const Json& changes);
  // Reads the file over the current record and fills empty credentials from the credential store.
  util::Error Read();
  // Writes the current record: credentials to the credential store, the file with them empty.
  util::Error Write();
  settings::AccountStore& AccountStore() { return account_store_; }

 private:
  friend class settings::AccountStore;
  friend util::Result<std::unique_ptr<Store>> OpenStore(const std::string&, std::shared_ptr<CredentialStore>,
                                                        ebus::EventBus*);
  util::Error WriteLocked(const Settings& current);  // under mu_ (shared or exclusive)

  mutable std::shared_mutex mu_;  // guards settings_ and unresolved_
  std::mutex write_mu_;           // one file write at a time
  std::unique_ptr<storage::Storage> storage_;
  std::shared_ptr<CredentialStore> credentials_;
  ebus::EventBus* bus_;
  Settings settings_;
  // Credentials whose read failed because the credential store was unreachable.
  std::set<std::string> unresolved_;
  settings::AccountStore account_store_{*this};
};

// The first call opens the process's store on the path (defaults written on a first run) with the
// Secret Service as credential store; later calls return it.
util::Result<Store*> NewSettingsStore(const std::string& path);
// Opens a store of its own (start-up uses NewSettingsStore).
util::Result<std::unique_ptr<Store>> OpenStore(const std::string& path, std::shared_ptr<CredentialStore> credentials,
                                               ebus::EventBus* bus);
// The process's store, or nullptr before NewSettingsStore succeeded.
Store* Instance();

}  // namespace omnel::settings
