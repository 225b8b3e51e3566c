#include "sync/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/util/fs.h"

namespace omnel::sync {

util::Error Store::Clear() {
  std::lock_guard lk(mu_);
  const std::string tmp = path_ + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return util::PathError("open", tmp, errno);
  const std::string empty = "{}";
  const bool ok = ::write(fd, empty.data(), empty.size()) == static_cast<ssize_t>(empty.size()) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) return util::PathError("write", tmp, err);
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return util::PathError("rename", tmp, errno);
  return {};
}

void Manager::Start() {}
void Manager::Stop() {}

std::pair<Manager*, util::Error> NewManager(const std::string& dbDir, TokenClient* tokens) {
  static std::mutex mu;
  static Manager* manager = nullptr;
  std::lock_guard lk(mu);
  if (manager) return {manager, {}};
  manager = new Manager(std::make_unique<Store>(dbDir + "/sync-data"), tokens);
  return {manager, {}};
}

}  // namespace omnel::sync
