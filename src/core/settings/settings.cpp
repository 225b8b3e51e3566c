/*
 * Keeps the process settings in memory under the shared mutex mu_ and persists them through
 * storage::Storage, while every credential field goes to a CredentialStore instead of the file.
 * Read loads the file and fills blank secret fields from the credential store. WriteLocked strips
 * them out again, pushes them to the credential store and writes the rest. SetSettings applies
 * JSON changes other than the account record, writes and publishes them. AccountStore gives the
 * account service its record from the same Store.
 */
#include "core/settings/settings.h"

#include <filesystem>
#include <map>

#include "core/log/log.h"
#include "core/vars.h"

namespace omnel::settings {

using convert::Field;
using convert::FieldTable;
using util::Error;

const FieldTable& WatchFolders::Fields() {
  static const FieldTable t{"WatchFolders",
                            "",
                            {Field<&WatchFolders::Enabled>("Enabled", "enabled"),
                             Field<&WatchFolders::Folders>("Folders", "folders")}};
  return t;
}

const FieldTable& Settings::Fields() {
  static const FieldTable t{"Settings",
                            "",
                            {
                                Field<&Settings::AccountInfo>("AccountInfo", "accountInfo"),
                                Field<&Settings::CueIsPriority>("CueIsPriority", "cueIsPriority"),
                                Field<&Settings::TemporaryCacheSize>("TemporaryCacheSize", "temporaryCacheSize"),
                                Field<&Settings::Volume>("Volume", "volume"),
                                Field<&Settings::WatchFolders>("WatchFolders", "watchFolders"),
                                Field<&Settings::DownloadDirectory>("DownloadDirectory", "downloadDirectory"),
                            }};
  return t;
}

Settings DefaultSettings() {
  Settings s;
  // Default download directory: <DataDir>/cache/persistent.
  s.DownloadDirectory = (std::filesystem::path(vars::DataDir) / "cache" / "persistent").string();
  return s;
}

Json PublicJson(Settings s) {
  // s is a copy, so the store's own credentials stay intact.
  account::ClearCredentials(s.AccountInfo);
  return convert::ToJson(s);
}

namespace {

// Every credential name of the account record, the absent token's included.
const std::vector<std::string>& CredentialNames() {
  // Built once. OAuthToken is emplaced so its secret fields are visited too, letting a write
  // delete their entries when the token is absent.
  static const std::vector<std::string> names = [] {
    account::Info full;
    full.OAuthToken.emplace();
    std::vector<std::string> out;
    convert::ForEachSecret(account::Info::Fields(), &full,
                           [&](const std::string& path, std::string&) { out.push_back(path); });
    return out;
  }();
  return names;
}

// Drops null members, which leave their fields unchanged.
Json WithoutNulls(const Json& v) {
  if (!v.is_object()) return v;
  Json out = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Only objects recurse; arrays and other values are copied as they are, nulls inside arrays
    // included.
    if (!it.value().is_null()) out[it.key()] = WithoutNulls(it.value());
  }
  return out;
}

}  // namespace

Store::Store(std::unique_ptr<storage::Storage> storage, std::shared_ptr<CredentialStore> credentials,
             ebus::EventBus* bus)
    : storage_(std::move(storage)), credentials_(std::move(credentials)), bus_(bus), settings_(DefaultSettings()) {}

Settings Store::GetSettings() const {
  std::shared_lock lk(mu_);
  return settings_;
}

Error Store::Read() {
  std::unique_lock lk(mu_);
  // Read into a copy: if storage fails, OMNEL_TRY returns before settings_ is touched.
  Settings next = settings_;
  OMNEL_TRY(storage_->Read(next));
  std::set<std::string> unresolved;
  convert::ForEachSecret(account::Info::Fields(), &next.AccountInfo, [&](const std::string& name, std::string& value) {
    if (!value.empty()) return;  // held in clear by an older file: used, and moved at the next write
    auto secret = credentials_->Get(name);
    // NotFound leaves the field empty: the credential was never stored.
    if (secret.ok()) {
      value = *secret;
    } else if (secret.error().Kind() != util::ErrorKind::NotFound) {
      // Unknown is not empty: remember it so that no write erases what could not be read.
      unresolved.insert(name);
      log::Warn("could not read credential", {{"credential", name}, {"error", secret.error()}});
    }
  });
  settings_ = std::move(next);
  // Each Read replaces the whole set of names whose credentials could not be read.
  unresolved_ = std::move(unresolved);
  return {};
}

Error Store::Write() {
  // A shared lock is enough for settings_. WriteLocked serializes writers on write_mu_, which also
  // guards unresolved_.
  std::shared_lock lk(mu_);
  return WriteLocked(settings_);
}

Error Store::WriteLocked(const Settings& current) {
  std::lock_guard wl(write_mu_);
  Settings file = current;
  std::map<std::string, std::string> values;
  // values collects every secret while the file copy gets them blanked, so the storage file holds
  // no credential.
  convert::ForEachSecret(account::Info::Fields(), &file.AccountInfo, [&](const std::string& name, std::string& value) {
    values[name] = value;
    value.clear();
  });
  Error first;
  for (const std::string& name : CredentialNames()) {
    // operator[] yields "" for a name the walk did not reach, such as those of an absent
    // OAuthToken, so it counts as empty.
    const std::string& value = values[name];
    Error e;
    if (!value.empty()) {
      e = credentials_->Set(name, value);
      if (!e) unresolved_.erase(name);
    } else if (!unresolved_.count(name)) {
      e = credentials_->Delete(name);
    }
    // Only the first credential error is kept, and the loop still handles the remaining names.
    if (e && !first) first = Error::Wrap("could not store credential " + name, e);
  }
  // The file is written even after a credential error; a file error is returned in its place.
  if (Error e = storage_->Write(file)) return e;
  return first;
}

Error Store::SetSettings(const Json& changes) {
  // Only an object or null is accepted as a change set.
  if (!changes.is_object() && !changes.is_null()) return convert::detail::TypeError("map", changes);
  Json applied = WithoutNulls(changes);
  // The account record is the account service's: a page that sends back what it read (with its
  // credentials blanked) must not sign anyone out or erase stored credentials.
  for (auto it = applied.begin(); it != applied.end();) {
    const convert::FieldDef* f = Settings::Fields().ByKeyFold(it.key());
    if (f && f->name == "AccountInfo") {
      // Whatever key ByKeyFold maps to the AccountInfo field is removed before decoding.
      it = applied.erase(it);
    } else {
      ++it;
    }
  }
  Settings next;
  {
    std::unique_lock lk(mu_);
    next = settings_;
    // Decoding into a copy means a failed decode leaves settings_ unchanged.
    if (Error e = convert::Decode(Settings::Fields(), &next, applied)) return e;
    settings_ = next;
  }
  // Write runs after the unique lock is released because it takes mu_ itself. The event is
  // published only after a successful write.
  OMNEL_TRY(Write());
  if (bus_) bus_->Publish(ebus::EventSettingsChanged, next);
  return {};
}

account::Info AccountStore::Get() {
  std::shared_lock lk(store_.mu_);
  return store_.settings_.AccountInfo;
}

Error AccountStore::Set(const account::Info& info) {
  {
    std::unique_lock lk(store_.mu_);
    // Credentials in info reach the credential store during the Write below.
    store_.settings_.AccountInfo = info;
  }
  return store_.Write();
}

bool AccountStore::CredentialsUnavailable() {
  std::shared_lock lk(store_.mu_);
  // write_mu_ is needed too because WriteLocked changes unresolved_ while holding mu_ only shared.
  std::lock_guard wl(store_.write_mu_);
  return !store_.unresolved_.empty();
}

util::Result<std::unique_ptr<Store>> OpenStore(const std::string& path, std::shared_ptr<CredentialStore> credentials,
                                               ebus::EventBus* bus) {
  auto store = std::make_unique<Store>(storage::NewGobStorage(path), std::move(credentials), bus);
  Error e = store->Read();
  if (!e) return store;
  // A missing file or an empty one is a first run rather than an error.
  if (e.Kind() == util::ErrorKind::NotFound || storage::IsEndOfData(e)) {
    // First run: the defaults, written at once.
    {
      std::unique_lock lk(store->mu_);
      store->settings_ = DefaultSettings();
    }
    OMNEL_TRY(store->Write());
    return store;
  }
  log::Error("could not read settings", {{"error", e}});
  return e;
}

namespace {
std::mutex g_mu;
Store* g_store = nullptr;  // lives as long as the process
}  // namespace

util::Result<Store*> NewSettingsStore(const std::string& path) {
  std::lock_guard lk(g_mu);
  // Later calls return the first store and ignore path.
  if (g_store) return g_store;
  auto store = OpenStore(path, std::make_shared<SecretServiceStore>(), &ebus::Bus());
  if (!store.ok()) return store.error();
  // Released and never deleted. A failed open leaves g_store null, so the next call tries again.
  g_store = std::move(store).value().release();
  return g_store;
}

Store* Instance() {
  std::lock_guard lk(g_mu);
  return g_store;
}

}  // namespace omnel::settings
