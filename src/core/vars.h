#pragma once
// Process-wide values, set during start-up and read by many services.
#include <atomic>
#include <string>

namespace omnel::vars {

inline const std::string kDisplayName = "ZEL Tarvo";
inline const std::string Version = "0.9.31";

inline bool Debug = false;
inline std::string DebugAppAddr;
inline std::string ApiServerAddress = "api.zelcloud.net:443";
inline std::string DataDir;
inline std::atomic<int32_t> RestartNeeded{0};

}  // namespace omnel::vars
