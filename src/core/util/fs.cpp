/*
 * Thin POSIX wrappers for path checks and folder creation, plus a purely lexical path cleaner.
 * MkdirAll recurses to the parent before creating each level, and PathError maps ENOENT to
 * NotFound so that callers can test the kind.
 */
#include "core/util/fs.h"

#include <vector>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace omnel::util {

bool IsDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error PathError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
}

Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // Parents first; a trailing slash or the root needs no work of its own.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // Example: for "/a/b/", trimming leaves end=4 and rfind finds the slash at index 2, so "/a" is
  // made first; for "/a" the slash is at 0 and no parent call happens.
  const size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    OMNEL_TRY(MkdirAll(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have made it in the meantime.
    if (err == EEXIST && IsDir(path)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // A ".." cancels the previous real part; a leading ".." is dropped on a rooted path and kept
      // on a relative one, so "a/../../b" becomes "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += "/";
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace omnel::util
