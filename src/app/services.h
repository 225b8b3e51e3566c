#pragma once
// Creation of the services around the start of the servers, and their closing at the end.
#include <string>

namespace omnel::app {

// Addresses the servers listen on, and the per-run secret the page presents on the websocket.
struct ServerAddresses {
  std::string web;    // host:port of the web app (or the debugAppAddr value)
  std::string ws;     // host:port of the websocket server
  std::string token;  // random per-run secret required on every websocket handshake
};

// First half: "db" folder, app-data and settings stores, account service, library database, caches,
// app.* commands. Fatal on a failure of the folder, either store or the database.
void InitServicesFirst();
// Starts the web server and then the websocket server; fatal on failure.
ServerAddresses StartServers();
// Second half: player service, download and upload managers, watch folders, updater task.
void InitServicesSecond();
// Waits until the updater task has signalled completion.
void WaitForUpdater();
// Shut-down steps, in the order main calls them.
void ReleaseAudio();
void StopServers();
void CleanExit();

}  // namespace omnel::app
