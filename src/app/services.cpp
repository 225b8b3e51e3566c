/*
 * Creates, keeps and shuts down the application's services in the phases main calls: stores and
 * caches first, then the web and websocket servers, then the player, transfers, watcher and
 * updater, and finally the release steps. Only what the shut-down needs is kept in the Running
 * record; the other services are reached through each package's own instance accessor. A
 * background updater task fulfils a promise, and WaitForUpdater blocks on its future.
 */
#include "app/services.h"

#include <future>
#include <memory>

#include "app/commands.h"
#include "app/electron/host/host.h"
#include "audio/cache/cache.h"
#include "audio/player/player.h"
#include "cloud/account/account.h"
#include "cloud/download/download.h"
#include "cloud/upload/upload.h"
#include "cloud/watcher/watcher.h"
#include "core/appdata/appdata.h"
#include "core/log/log.h"
#include "core/rpc/cmd.h"
#include "core/rpc/ws.h"
#include "core/server/server.h"
#include "core/settings/settings.h"
#include "core/util/fs.h"
#include "core/util/safego.h"
#include "core/vars.h"
#include "efs/efs.h"
#include "library/db/db.h"
#include "media/artwork/artwork.h"
#include "schema/converters.h"
#include "update/updater.h"

namespace omnel::app {
namespace {

// What start-up keeps for the shut-down; the other services are found through their packages.
struct Running {
  std::unique_ptr<server::Server> web;
  std::unique_ptr<server::Server> ws;
  std::shared_ptr<player::AudioPlayer> player;
  std::future<void> updaterDone;
  account::Service* account = nullptr;
};

Running& State() {
  // A function-local static is built on first use, so every phase sees the same record regardless
  // of initialisation order across files.
  static Running r;
  return r;
}

std::string InData(const std::string& rel) { return vars::DataDir + "/" + rel; }

void CreateCaches(int64_t temporaryCacheSize, const std::string& downloadDirectory) {
  // Cache failures are logged and start-up goes on, unlike the store failures in
  // InitServicesFirst, which are fatal.
  if (auto c = cache::NewTemporaryCache(InData("cache/temporary"), temporaryCacheSize); !c.ok()) {
    log::Error("could not create temporary cache", {{"error", c.error()}});
  }
  if (auto c = cache::NewPersistentCache(downloadDirectory); !c.ok()) {
    log::Error("could not create persistent cache", {{"error", c.error()}});
  }
  if (auto c = cache::NewArtworkCache(InData("cache/artworks")); !c.ok()) {
    log::Error("could not create artwork cache", {{"error", c.error()}});
  }
}

}  // namespace

void InitServicesFirst() {
  // Before any record is written and before any command parameters are decoded.
  artwork::init();
  schema::RegisterConverters();
  // The stores hold personal data: the folder is the owner's alone.
  if (util::Error e = util::MkdirAll(InData("db"), 0700)) log::Fatal("could not create data directory", {{"error", e}});
  if (auto a = appdata::NewAppData(InData("db/app-data")); !a.ok()) {
    log::Fatal("could not create app data instance", {{"error", a.error()}});
  }
  auto store = settings::NewSettingsStore(InData("db/settings"));
  if (!store.ok()) log::Fatal("could not create settings store", {{"error", store.error()}});
  // The settings are read once here, and the caches are sized and placed from this copy.
  const settings::Settings current = (*store)->GetSettings();
  State().account = account::New((*store)->AccountStore());
  // The library database is given account::Tokens(), so the account service is created first.
  if (auto database = db::New(InData("db/library"), account::Tokens()); !database.ok()) {
    log::Fatal("could not open database", {{"error", database.error()}});
  }
  CreateCaches(current.TemporaryCacheSize, current.DownloadDirectory);
  rpc::SetCommands(Commands());
}

ServerAddresses StartServers() {
  auto web = server::RunFileServer(efs::WebEFS());
  if (!web.ok()) log::Fatal("could not run file server", {{"error", web.error()}});
  State().web = std::move(*web);
  ServerAddresses out;
  // With -debugAppAddr the page address is that address rather than the file server's, and the
  // account URL and the websocket server both receive it.
  out.web = vars::DebugAppAddr.empty() ? State().web->Address() : vars::DebugAppAddr;
  account::AppURL = "http://" + out.web;
  // The same fresh token goes to the websocket server and, through SetSessionToken, to the UI
  // host, which puts it in the page address and in client "main".
  out.token = rpc::NewToken();
  State().ws = server::RunWSServer(out.web, out.token);
  out.ws = State().ws->Address();
  uihost::SetSessionToken(out.token);
  return out;
}

void InitServicesSecond() {
  std::shared_ptr<zelcloud::Client> files;
  if (player::Service* p = player::NewService()) {
    State().player = p->Player;
    files = p->ZCClient;
  }
  download::NewManager()->Start();
  // Without a player service there is no file-cloud client; the uploader gets its own.
  upload::NewManager(files ? files : std::make_shared<zelcloud::Client>(), 2);
  watcher::New();
  // The promise is shared with the task so it outlives this function; its future stays in State
  // for WaitForUpdater.
  auto done = std::make_shared<std::promise<void>>();
  State().updaterDone = done->get_future();
  util::SafeGo([done] {
    std::once_flag once;
    // call_once lets the updater give the signal itself while the fallback below also runs,
    // without setting the promise twice, which would throw.
    auto signal = [&] { std::call_once(once, [&] { done->set_value(); }); };
    // The completion signal is given on every way out, a failure included.
    util::RunGuarded([&] { update::initUpdater(signal); });
    signal();
  });
}

void WaitForUpdater() {
  // If InitServicesSecond never ran, the future is not valid and this returns at once.
  if (State().updaterDone.valid()) State().updaterDone.wait();
}

void ReleaseAudio() {
  if (State().player) (void)State().player->Free();
}

void StopServers() {
  if (State().ws) State().ws->Shutdown();
  if (State().web) State().web->Shutdown();
}

void CleanExit() {
  // Each service is closed only if it exists, and a close error is logged while the rest still
  // close. The order is uploader, persistent cache, temporary cache, app data, database.
  if (upload::Manager* up = upload::Instance()) {
    log::Debug("close uploader");
    up->Stop();
    log::Debug("uploader stoped");
  }
  if (cache::PersistentCache* pc = cache::pc()) {
    log::Debug("close persistent cache");
    if (util::Error e = pc->Close()) log::Error("persistence cache close error", {{"error", e}});
    log::Debug("persistent cache closed");
  }
  if (cache::TemporaryCache* tc = cache::Temporary()) {
    log::Debug("close temporary cache");
    if (util::Error e = tc->Close()) log::Error("temporary cache close error", {{"error", e}});
    log::Debug("temporary cache closed");
  }
  if (appdata::AppData* data = appdata::Instance()) {
    log::Debug("close app data");
    if (util::Error e = data->Close()) log::Error("app data close error", {{"error", e}});
    log::Debug("app data closed");
  }
  if (db::Database* database = db::Instance()) {
    log::Debug("close database");
    if (util::Error e = database->Close()) log::Error("db close error", {{"error", e}});
    log::Debug("database closed");
  }
}

}  // namespace omnel::app
