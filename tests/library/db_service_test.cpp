/*
 * Checks that db::New opens a database only once. A second call with another path returns the same
 * pointer, Instance returns it too, it has a driver, and Close reports no error.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "library/db/db.h"

namespace omnel::db {
namespace {

TEST(DatabaseService, OpensOnceAndClosesTheDriver) {
  // The process id in the name keeps concurrent runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("omnel-db-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto first = New((dir / "library").string(), nullptr);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  auto second = New((dir / "other").string(), nullptr);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(Instance(), *first);
  ASSERT_TRUE((*first)->Driver());
  EXPECT_FALSE((*first)->Close());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace omnel::db
