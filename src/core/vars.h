#pragma once
// Process-wide values, set during start-up and read by many services.
#include <atomic>
#include <cstdint>
#include <string>

#ifndef OMNEL_OAUTH_CLIENT_ID
#define OMNEL_OAUTH_CLIENT_ID "00000000000000000000000000000000"
#endif
#ifndef OMNEL_OAUTH_CLIENT_SECRET
#define OMNEL_OAUTH_CLIENT_SECRET "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace omnel::vars {

inline const std::string kDisplayName = "ZEL Tarvo";
inline const std::string Version = "0.9.31";

// Set from the command line before any task starts; read-only afterwards.
inline bool Debug = false;
inline std::string DebugAppAddr;
inline std::string ApiServerAddress = "api.zelcloud.net:443";
// The sign-in client's credentials come with the build (-DOMNEL_OAUTH_CLIENT_ID=...), never the source.
inline const std::string OAuthClientID = OMNEL_OAUTH_CLIENT_ID;
inline const std::string OAuthClientSecret = OMNEL_OAUTH_CLIENT_SECRET;
// Chosen by setDataDir before any task starts; read-only afterwards.
inline std::string DataDir;
// Stored as 1 by "app.restart"; the shut-down starts the program anew when it is above 0.
inline std::atomic<int32_t> RestartNeeded{0};

}  // namespace omnel::vars
