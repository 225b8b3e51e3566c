#pragma once
// The file-cloud client: one instance, made by the player service and shared.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace omnel::zelcloud {

struct SURFile {
  std::string ID;
  std::string Name;
  int64_t Size = 0;
  std::chrono::system_clock::time_point ModTime;  // sent as Unix seconds
};

struct SFolder {
  std::string Name;
  std::vector<SURFile> Upload;
  std::vector<SURFile> Download;
  std::optional<std::chrono::system_clock::time_point> DeletedTime;
  std::vector<SFolder> Folders;  // in the order the answer is read
};

struct SRootFolder : SFolder {};

class Client {
 public:
  virtual ~Client() = default;
  // Fills root with the whole tree of the account's files, named "root".
  virtual util::Error FileTree(SRootFolder& root);
};

}  // namespace omnel::zelcloud
