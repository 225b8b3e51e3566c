/*
 * Tests the settings Store that OpenStore builds over a file in a temporary data directory, a
 * credential store and an event bus. The fixture gives each test a fresh directory, a
 * FakeCredentials whose reachability the test switches, and a private bus that Events listens on,
 * so a test can change settings, reopen the same file to check persistence, and count the change
 * events. SignedIn fills every credential with a string from kSecrets, which lets
 * ExpectNoSecretInFile search the file for leaks. The SecretServiceStore tests rerun themselves in
 * a child session through OMNEL_IN_CHILD_SESSION; the last test feeds ParseTime malformed and
 * out-of-range times.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/vars.h"
#include "secret_service_session.h"

namespace omnel::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A credential store whose reachability the test controls.
class FakeCredentials : public CredentialStore {
 public:
  util::Result<std::string> Get(const std::string& name) override {
    std::lock_guard lk(mu);
    // Unreachable gives Unavailable and a missing name gives NotFound, so the store can tell an
    // unknown credential from an absent one.
    if (!reachable) return util::Error("unreachable", util::ErrorKind::Unavailable);
    auto it = entries.find(name);
    if (it == entries.end()) return util::Error("no such entry", util::ErrorKind::NotFound);
    return it->second;
  }
  util::Error Set(const std::string& name, const std::string& secret) override {
    std::lock_guard lk(mu);
    entries[name] = secret;
    return {};
  }
  // Set and Delete ignore reachable, so while unreachable any Delete the store issued would still
  // remove entries; the entry count after a sign-out shows whether it tried.
  util::Error Delete(const std::string& name) override {
    std::lock_guard lk(mu);
    entries.erase(name);
    return {};
  }
  // mu guards the map and reachable against concurrent calls of Get, Set and Delete.
  std::mutex mu;
  bool reachable = true;
  std::map<std::string, std::string> entries;
};

// Every credential field gets a distinct value listed in kSecrets; the names, email, servers and
// GA parameters are not credentials and may appear in the file.
account::Info SignedIn() {
  account::Info info;
  info.UserID = "u1";
  info.Email = "a@b.c";
  info.FirstName = "Ann";
  info.LastName = "Lee";
  info.CloudToken = "cloud-secret";
  info.Servers = {"s1"};
  info.Soundcloud = {"client", "sc-secret"};
  info.Dropbox.AccessToken = "dbx-secret";
  info.Spotify = {"ann", "spot-secret"};
  info.GAParams = {"cid", "uid"};
  account::OAuthToken token;
  token.AccessToken = "access-secret";
  token.TokenType = "Bearer";
  token.RefreshToken = "refresh-secret";
  token.Expiry = *account::ParseTime("2030-01-02T03:04:05.5Z");
  info.OAuthToken = token;
  return info;
}

// The six credential values of SignedIn, matching the six entries the store is expected to create.
const char* kSecrets[] = {"cloud-secret", "sc-secret", "dbx-secret", "spot-secret", "access-secret",
                          "refresh-secret"};

// Collects the settings-changed events of a bus of the test's own.
class Events {
 public:
  // The receiver copies each event's Settings under mu_ and wakes Wait; an event carrying other
  // data adds nothing but still notifies.
  explicit Events(ebus::EventBus& bus)
      : bus_(bus), receiver_([this](const ebus::Event& e) {
          std::lock_guard lk(mu_);
          if (const auto* s = e.DataAs<Settings>()) got_.push_back(*s);
          cv_.notify_all();
        }) {
    bus_.Subscribe(&receiver_, -1, {ebus::EventSettingsChanged});
  }
  // Unsubscribes before the members are destroyed, so no event can reach a receiver whose lambda
  // refers to a dead object.
  ~Events() { bus_.Unsubscribe(&receiver_, {ebus::EventSettingsChanged}); }
  std::vector<Settings> Wait(size_t n) {
    std::unique_lock lk(mu_);
    // After ten seconds returns what has arrived even if fewer than n, leaving the caller's size
    // check to report the shortfall.
    cv_.wait_for(lk, 10s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  ebus::EventBus& bus_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Settings> got_;
  // Declared after mu_, cv_ and got_, so the lambda's targets are built before it and destroyed
  // after it.
  ebus::BaseReceiver receiver_;
};

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/omnel-settings-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The default download directory derives from DataDir, which is why the first test expects
    // dir_/cache/persistent.
    vars::DataDir = dir_.string();
    creds_ = std::make_shared<FakeCredentials>();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path() const { return (dir_ / "settings").string(); }
  std::string FileText() const {
    std::ifstream in(Path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Each call opens a new store over the same file and credential store, which is how tests check
  // what a restart would see.
  std::unique_ptr<Store> Open(std::shared_ptr<CredentialStore> creds = nullptr) {
    auto s = OpenStore(Path(), creds ? creds : creds_, &bus_);
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return s.ok() ? std::move(s).value() : nullptr;
  }
  void ExpectNoSecretInFile() {
    const std::string text = FileText();
    for (const char* s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
  }

  fs::path dir_;
  std::shared_ptr<FakeCredentials> creds_;
  ebus::EventBus bus_;
};

TEST_F(SettingsStore, FirstRunWritesTheDefaultsWithMode0600) {
  auto s = Open();
  const Settings got = s->GetSettings();
  EXPECT_EQ(got, DefaultSettings());
  EXPECT_TRUE(got.CueIsPriority);
  EXPECT_EQ(got.TemporaryCacheSize, 1024000000);
  EXPECT_EQ(got.Volume, 0.5);
  EXPECT_EQ(got.DownloadDirectory, (dir_ / "cache" / "persistent").string());
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Open()->GetSettings(), got);

  auto text = util::DumpJson(PublicJson(got));
  ASSERT_TRUE(text.ok());
  // The 15-character prefix pins accountInfo as the first key; the search below pins an empty
  // folder list written as null and downloadDirectory directly after watchFolders.
  EXPECT_EQ(text->substr(0, 15), R"({"accountInfo":)");
  EXPECT_NE(text->find(R"("watchFolders":{"enabled":false,"folders":null},"downloadDirectory":)"), std::string::npos)
      << *text;
}

TEST_F(SettingsStore, ChangesPersistAcrossAReopenAndAreAnnounced) {
  Events events(bus_);
  auto s = Open();
  ASSERT_FALSE(s->SetSettings(Json{{"cueIsPriority", false}}));
  // Keys are matched regardless of case ("Volume"), the string "0.25" becomes 0.25, 5e8 becomes
  // the integer 500000000, and the unknown "width" is ignored, since want below holds none of it.
  ASSERT_FALSE(s->SetSettings(Json::parse(R"({"Volume": "0.25", "temporaryCacheSize": 5e8, "width": 900})")));
  // One event per successful SetSettings; got[1] reflects both changes.
  auto got = events.Wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[1].CueIsPriority);
  EXPECT_EQ(got[1].Volume, 0.25);

  auto again = Open();
  Settings want = DefaultSettings();
  want.CueIsPriority = false;
  want.Volume = 0.25;
  want.TemporaryCacheSize = 500000000;
  EXPECT_EQ(again->GetSettings(), want);
}

TEST_F(SettingsStore, FailingConversionChangesNothingAndPublishesNothing) {
  Events events(bus_);
  auto s = Open();
  const std::string before = FileText();
  // Two fields fail and the valid volume 0.1 is not applied either: the change is all or nothing,
  // and the error names every bad field.
  util::Error e = s->SetSettings(Json{{"temporaryCacheSize", "lots"}, {"volume", 0.1}, {"cueIsPriority", "maybe"}});
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("temporaryCacheSize"), std::string::npos) << e.Text();
  EXPECT_NE(e.Text().find("cueIsPriority"), std::string::npos) << e.Text();
  EXPECT_EQ(s->GetSettings(), DefaultSettings());
  EXPECT_EQ(FileText(), before);
  ASSERT_FALSE(s->SetSettings(Json{{"volume", 0.2}}));  // a later event is the first one seen
  auto got = events.Wait(1);
  // Exactly one event shows the failed call published nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Volume, 0.2);
}

TEST_F(SettingsStore, NestedListsReplaceWholeAndNullLeavesFields) {
  auto s = Open();
  ASSERT_FALSE(s->SetSettings(Json::parse(R"({"watchFolders": {"enabled": true, "folders": ["/a", "/b"]}})")));
  // A partial object keeps enabled as it was, while the folder list is replaced, not merged.
  ASSERT_FALSE(s->SetSettings(Json::parse(R"({"watchFolders": {"folders": ["/c"]}})")));
  Settings got = s->GetSettings();
  EXPECT_TRUE(got.WatchFolders.Enabled);
  EXPECT_EQ(got.WatchFolders.Folders, std::vector<std::string>{"/c"});
  ASSERT_FALSE(s->SetSettings(
      Json::parse(R"({"downloadDirectory": null, "watchFolders": {"folders": null}, "volume": null})")));
  // A null leaves its field unchanged.
  EXPECT_EQ(s->GetSettings(), got);
  ASSERT_FALSE(s->SetSettings(Json::parse(R"({"watchFolders": {"folders": "/single"}})")));
  // A single string is taken as a one-element list.
  EXPECT_EQ(s->GetSettings().WatchFolders.Folders, std::vector<std::string>{"/single"});
  // A non-object for watchFolders is an error.
  EXPECT_TRUE(s->SetSettings(Json::parse(R"({"watchFolders": 5})")));
}

TEST_F(SettingsStore, CredentialsLiveInTheCredentialStoreOnly) {
  auto s = Open();
  ASSERT_FALSE(s->AccountStore().Set(SignedIn()));
  ExpectNoSecretInFile();
  EXPECT_EQ(creds_->entries.at("OAuthToken.AccessToken"), "access-secret");
  EXPECT_EQ(creds_->entries.at("Spotify.AuthData"), "spot-secret");
  // One entry per credential, named by its field path.
  EXPECT_EQ(creds_->entries.size(), 6u);
  EXPECT_EQ(s->AccountStore().Get(), SignedIn());

  // The reply form carries the names but no credential.
  const Json pub = PublicJson(s->GetSettings());
  EXPECT_EQ(pub["accountInfo"]["email"], "a@b.c");
  // The public form keeps the keys but blanks the credentials to "" and drops refresh_token;
  // expiry keeps its half second.
  EXPECT_EQ(pub["accountInfo"]["cloudToken"], "");
  EXPECT_EQ(pub["accountInfo"]["OAuthToken"]["access_token"], "");
  EXPECT_FALSE(pub["accountInfo"]["OAuthToken"].contains("refresh_token"));
  EXPECT_EQ(pub["accountInfo"]["OAuthToken"]["expiry"], "2030-01-02T03:04:05.5Z");

  EXPECT_EQ(Open()->AccountStore().Get(), SignedIn());

  // Sign-out: the empty record removes every entry.
  ASSERT_FALSE(s->AccountStore().Set(account::Info{}));
  // Credentials left blank by the sign-out are deleted from the store, not written as empty
  // strings.
  EXPECT_TRUE(creds_->entries.empty());
  EXPECT_EQ(Open()->AccountStore().Get(), account::Info{});
}

TEST_F(SettingsStore, PageCannotChangeOrEraseTheAccountRecord) {
  Events events(bus_);
  auto s = Open();
  ASSERT_FALSE(s->AccountStore().Set(SignedIn()));
  // What the page read, sent back with a change of its own.
  Json page = PublicJson(s->GetSettings());
  page["volume"] = 0.75;
  page["accountInfo"]["email"] = "changed@x.y";
  // The email change from the page is ignored while its volume change applies.
  ASSERT_FALSE(s->SetSettings(page));
  EXPECT_EQ(s->AccountStore().Get(), SignedIn());
  EXPECT_EQ(s->GetSettings().Volume, 0.75);
  EXPECT_EQ(creds_->entries.at("CloudToken"), "cloud-secret");
  // A null accountInfo does not erase the record either, as the reopen below confirms.
  ASSERT_FALSE(s->SetSettings(Json{{"AccountInfo", nullptr}}));
  EXPECT_EQ(Open()->AccountStore().Get(), SignedIn());
}

TEST_F(SettingsStore, UnreachableCredentialStoreNeverErasesStoredCredentials) {
  ASSERT_FALSE(Open()->AccountStore().Set(SignedIn()));
  creds_->reachable = false;
  auto s = Open();
  account::Info got = s->AccountStore().Get();
  EXPECT_EQ(got.Email, "a@b.c");
  // Fields stored in the file come back; credentials read as empty while the store is unreachable.
  EXPECT_EQ(got.CloudToken, "");  // unknown for now
  EXPECT_TRUE(s->AccountStore().CredentialsUnavailable());

  // Writes meanwhile (a settings change, even a sign-out) keep what could not be read.
  ASSERT_FALSE(s->SetSettings(Json{{"volume", 0.3}}));
  ASSERT_FALSE(s->AccountStore().Set(account::Info{}));
  // All six remain, and since Delete ignores reachable the store issued no Delete at all.
  EXPECT_EQ(creds_->entries.size(), 6u);

  creds_->reachable = true;
  ASSERT_FALSE(s->AccountStore().Set(SignedIn()));  // a new sign-in stores its own
  EXPECT_FALSE(s->AccountStore().CredentialsUnavailable());
  ASSERT_FALSE(s->AccountStore().Set(account::Info{}));  // and a sign-out now removes them
  EXPECT_TRUE(creds_->entries.empty());
}

TEST_F(SettingsStore, CredentialsHeldInClearMoveAtTheNextWrite) {
  {
    std::ofstream out(Path());
    // Capitalised keys with AccessToken held in the file in clear; Open must read this form and
    // the next Write moves the credential to the store.
    out << R"({"AccountInfo": {"Email": "a@b.c", "OAuthToken": {"AccessToken": "access-secret",)"
        << R"( "TokenType": "Bearer", "RefreshToken": "", "Expiry": "2030-01-02T03:04:05Z"}}, "Volume": 0.9})";
  }
  auto s = Open();
  ASSERT_TRUE(s->AccountStore().Get().OAuthToken.has_value());
  EXPECT_EQ(s->AccountStore().Get().OAuthToken->AccessToken, "access-secret");
  EXPECT_EQ(s->GetSettings().Volume, 0.9);
  EXPECT_TRUE(s->GetSettings().CueIsPriority);  // absent from the file: the default
  ASSERT_FALSE(s->Write());
  ExpectNoSecretInFile();
  EXPECT_EQ(creds_->entries.at("OAuthToken.AccessToken"), "access-secret");
  EXPECT_EQ(Open()->AccountStore().Get().OAuthToken->AccessToken, "access-secret");
}

TEST_F(SettingsStore, UndecodableFileFailsTheOpen) {
  { std::ofstream(Path()) << "{\"Volume\": "; }
  auto s = OpenStore(Path(), creds_, &bus_);
  EXPECT_FALSE(s.ok());
  { std::ofstream(Path()) << "{\"Volume\": \"loud\"}"; }
  EXPECT_FALSE(OpenStore(Path(), creds_, &bus_).ok());
  { std::ofstream(Path()) << R"({"AccountInfo": {"OAuthToken": {"Expiry": "2030-01-02T03:04:05+ab:cd"}}})"; }
  EXPECT_FALSE(OpenStore(Path(), creds_, &bus_).ok());
}

// ----- the Secret Service ------------------------------------------------------------------------

using testing::Session;

TEST_F(SettingsStore, SecretServiceKeepsOneEntryPerCredential) {
  // In the parent this reruns the test in a child with its own gnome-keyring and returns; the rest
  // runs only in the child.
  OMNEL_IN_CHILD_SESSION(Session::kSecretService);
  SecretServiceStore store("omnel-test");
  ASSERT_TRUE(store.Available()) << "the Secret Service of the test session cannot be reached";
  auto missing = store.Get("CloudToken");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Kind(), util::ErrorKind::NotFound) << missing.error().Text();

  ASSERT_FALSE(store.Set("CloudToken", "t1"));
  ASSERT_FALSE(store.Set("OAuthToken.AccessToken", "t2"));
  // Setting an existing name overwrites its value; "CloudToken" now reads "t3".
  ASSERT_FALSE(store.Set("CloudToken", "t3"));  // replaces
  // Another store sees them: they are in the service, not in the first store's memory.
  SecretServiceStore other("omnel-test");
  EXPECT_EQ(other.Get("CloudToken").value_or("?"), "t3");
  EXPECT_EQ(other.Get("OAuthToken.AccessToken").value_or("?"), "t2");
  // Entries are kept apart by the name given to the store.
  EXPECT_EQ(SecretServiceStore("another-app").Get("CloudToken").error().Kind(), util::ErrorKind::NotFound);

  ASSERT_FALSE(other.Delete("CloudToken"));
  // Deleting a missing entry is not an error.
  ASSERT_FALSE(other.Delete("CloudToken"));
  EXPECT_EQ(store.Get("CloudToken").error().Kind(), util::ErrorKind::NotFound);
  EXPECT_TRUE(store.Available());
}

// A locked keyring that cannot be unlocked (no prompt on this session) holds the entry: reading
// it is "unavailable", not "no such entry", so no later write removes it.
TEST_F(SettingsStore, LockedKeyringIsUnavailableNotMissing) {
  OMNEL_IN_CHILD_SESSION(Session::kSecretService);
  ASSERT_FALSE(SecretServiceStore("omnel-test").Set("CloudToken", "t1"));
  GError* err = nullptr;
  // Locks the default collection through libsecret directly, around the store under test.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  ASSERT_TRUE(service) << err->message;
  SecretCollection* login =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_TRUE(login) << (err ? err->message : "no default collection");
  GList* objects = g_list_append(nullptr, login);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &err);
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(service);
  ASSERT_FALSE(err) << err->message;

  SecretServiceStore store("omnel-test");
  auto got = store.Get("CloudToken");
  ASSERT_FALSE(got.ok()) << *got;
  EXPECT_EQ(got.error().Kind(), util::ErrorKind::Unavailable) << got.error().Text();
  // From then on the session works from memory and leaves the keyring alone.
  EXPECT_EQ(store.Get("OAuthToken.AccessToken").error().Kind(), util::ErrorKind::Unavailable);
}

TEST_F(SettingsStore, PersistedAcrossAReopenWithCredentialsInTheSecretService) {
  OMNEL_IN_CHILD_SESSION(Session::kSecretService);
  {
    auto s = Open(std::make_shared<SecretServiceStore>("omnel-test"));
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->AccountStore().Set(SignedIn()));
    ASSERT_FALSE(s->SetSettings(Json{{"cueIsPriority", false}}));
  }
  ExpectNoSecretInFile();
  auto s = Open(std::make_shared<SecretServiceStore>("omnel-test"));  // nothing kept in memory
  ASSERT_TRUE(s);
  EXPECT_EQ(s->AccountStore().Get(), SignedIn());
  EXPECT_FALSE(s->GetSettings().CueIsPriority);
  EXPECT_FALSE(s->AccountStore().CredentialsUnavailable());

  ASSERT_FALSE(s->AccountStore().Set(account::Info{}));
  EXPECT_EQ(SecretServiceStore("omnel-test").Get("CloudToken").error().Kind(), util::ErrorKind::NotFound);
}

TEST_F(SettingsStore, UnreachableSecretServiceKeepsCredentialsInMemory) {
  // The child's bus address names a socket path that nothing listens on.
  OMNEL_IN_CHILD_SESSION(Session::kUnreachableBus);
  SecretServiceStore store("omnel-test");
  EXPECT_FALSE(store.Available());
  auto got = store.Get("CloudToken");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Kind(), util::ErrorKind::Unavailable);  // not "no such entry"

  // While unavailable, Set keeps the value in memory and Get returns it; after Delete the name
  // reads as NotFound.
  ASSERT_FALSE(store.Set("CloudToken", "kept"));
  EXPECT_EQ(store.Get("CloudToken").value_or("?"), "kept");
  ASSERT_FALSE(store.Delete("CloudToken"));
  EXPECT_EQ(store.Get("CloudToken").error().Kind(), util::ErrorKind::NotFound);

  // A settings store over it works for the session and never writes a credential to its file.
  auto s = Open(std::make_shared<SecretServiceStore>("omnel-test"));
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->AccountStore().Set(SignedIn()));
  EXPECT_EQ(s->AccountStore().Get(), SignedIn());
  ExpectNoSecretInFile();
}

}  // namespace
}  // namespace omnel::settings

namespace omnel::account {
namespace {

// Times come from the settings file and the sign-in server: malformed or unrepresentable texts
// are errors, never a crash or an overflow.
TEST(AccountTime, ParseRejectsMalformedAndUnrepresentableTexts) {
  struct Case {
    const char* text;
    const char* want;  // FormatTime of the result; nullptr: an error
  };
  // The offset is subtracted to reach UTC: 03:04:05.5 at +01:30 is 01:34:05.5Z, 03:04:05 at -02:00
  // is 05:04:05Z; the two edge years are expected to fail.
  const Case cases[] = {
      {"2030-01-02T03:04:05Z", "2030-01-02T03:04:05Z"},
      {"2030-01-02T03:04:05.5+01:30", "2030-01-02T01:34:05.5Z"},
      {"2030-01-02T03:04:05-02:00", "2030-01-02T05:04:05Z"},
      {"2030-01-02T03:04:05+ab:cd", nullptr},
      {"2030-01-02T03:04:05+-1:00", nullptr},
      {"2030-01-02T03:04:05+ 1:00", nullptr},
      {"9999-12-31T23:59:59Z", nullptr},
      {"0001-01-01T00:00:00.5Z", nullptr},
  };
  for (const Case& c : cases) {
    // Starts as an error so got has a value before the assignment inside ASSERT_NO_THROW.
    util::Result<Time> got = util::Error{};
    ASSERT_NO_THROW(got = ParseTime(c.text)) << c.text;
    if (!c.want) {
      // The text after << is built only when the check fails, that is when got holds a time, so
      // *got is read only then.
      EXPECT_FALSE(got.ok()) << c.text << " gave " << FormatTime(*got);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(FormatTime(*got), c.want) << c.text;
  }
}

}  // namespace
}  // namespace omnel::account
