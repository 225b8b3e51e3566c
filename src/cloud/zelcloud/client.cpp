/*
 * FileTree clears root, names it "root" and always reports the file cloud as Unavailable.
 */
#include "cloud/zelcloud/client.h"

namespace omnel::zelcloud {

util::Error Client::FileTree(SRootFolder& root) {
  root = {};
  root.Name = "root";
  return util::Error("file cloud is not available", util::ErrorKind::Unavailable);
}

}  // namespace omnel::zelcloud
