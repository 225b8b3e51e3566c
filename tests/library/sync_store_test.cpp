/*
 * Checks that clearing a sync store overwrites an existing record with an empty JSON object and
 * leaves the file readable and writable by its owner only.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sync/sync.h"

namespace omnel::sync {
namespace {

TEST(SyncDataStore, ClearWritesAnEmptyRecordPrivately) {
  // The process id in the folder name keeps test processes running at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("omnel-sync-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "sync-data";
  { std::ofstream(path) << R"({"tracks":123})"; }
  Store store(path.string());
  // Clear returns an error value that is false on success.
  ASSERT_FALSE(store.Clear());
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), "{}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace omnel::sync
