/*
 * Tests IsDir and MkdirAll against the real file system. SetUp gives each test a fresh directory
 * from mkdtemp, and TearDown removes it with everything inside.
 */
#include "core/util/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace omnel::util {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/omnel-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FsTest, IsDir) {
  // The cases show that IsDir follows symlinks: a link to a folder counts. A file, a link to a
  // file, a dangling link, a missing path and an empty path do not.
  const std::string sub = dir_ + "/sub", file = dir_ + "/file", to_dir = dir_ + "/to-dir",
                    to_file = dir_ + "/to-file", dangling = dir_ + "/dangling";
  fs::create_directory(sub);
  std::ofstream(file) << "x";
  fs::create_symlink(sub, to_dir);
  fs::create_symlink(file, to_file);
  fs::create_symlink(dir_ + "/nothing", dangling);
  struct Case {
    std::string path;
    bool want;
  } cases[] = {{sub, true}, {to_dir, true}, {file, false}, {to_file, false},
               {dangling, false}, {dir_ + "/missing", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsDir(c.path), c.want) << c.path;
}

TEST_F(FsTest, MkdirAllCreatesParentsWithMode) {
  // The trailing slash must not stop MkdirAll, and every level, not only the last, must get the
  // mode.
  const std::string deep = dir_ + "/a/b/c/";
  ASSERT_FALSE(MkdirAll(deep, 0700));
  for (const char* p : {"/a", "/a/b", "/a/b/c"}) {
    struct stat st{};
    ASSERT_EQ(::stat((dir_ + p).c_str(), &st), 0) << p;
    // Masking with 07777 keeps the permission and special bits and drops the file type bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
  EXPECT_FALSE(MkdirAll(deep, 0700)) << "an existing folder is fine";

  std::ofstream(dir_ + "/file") << "x";
  // A regular file in the middle of the path makes MkdirAll fail.
  Error e = MkdirAll(dir_ + "/file/sub", 0700);
  EXPECT_TRUE(e);
}

}  // namespace
}  // namespace omnel::util
