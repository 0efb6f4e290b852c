// tessaron host: the reference file of a render in the output folder's tsrn/
// sub-folder.  Before the render starts the host tries the folder as the codec
// will use it, so that a folder the system will not let anyone write says why;
// when the render fails, the file it made goes with the records that pointed
// into it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/output.h"

namespace host {

namespace {

std::string withoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool endsWithTsrn(const std::string& s) { return s.size() > 5 && s.compare(s.size() - 5, 5, ".tsrn") == 0; }

}  // namespace

bool ReferenceFolder::check(const std::string& outputFolder, std::string& error) {
  const std::string folder = withoutSlash(outputFolder);
  sub_ = (folder == "/" ? std::string() : folder) + "/tsrn";
  struct stat st {};
  const int found = ::stat(folder.c_str(), &st) == 0 ? (S_ISDIR(st.st_mode) ? 0 : ENOTDIR) : errno;
  if (found) {
    error = folder + ": cannot write reference files: " + std::strerror(found);
    return false;
  }
  if (::stat(sub_.c_str(), &st) != 0) {
    if (::mkdir(sub_.c_str(), 0755) != 0) {
      error = sub_ + ": cannot create the folder: " + std::strerror(errno);
      return false;
    }
    createdSub_ = true;
  } else if (!S_ISDIR(st.st_mode)) {
    error = sub_ + ": cannot write reference files: " + std::strerror(ENOTDIR);
    return false;
  }
  // A file that has no name (or loses it at once) takes the first block, as the
  // reference file's header and first frame will.
  int fd = ::open(sub_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    const std::string probe = sub_ + "/.tessaron-probe-" + std::to_string(::getpid());
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlink(probe.c_str());
  }
  bool ok = fd >= 0;
  if (ok) {
    static const char block[4096] = {};
    size_t done = 0;
    while (ok && done < sizeof block) {
      const ssize_t n = ::write(fd, block + done, sizeof block - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;  // a short write is followed by the one that says why
      if (ok) done += size_t(n);
    }
    const int writeErrno = ok ? 0 : errno;
    ok = ::close(fd) == 0 && ok;
    if (writeErrno) errno = writeErrno;
  }
  if (!ok) {
    error = sub_ + ": cannot write: " + std::strerror(errno);
    if (createdSub_) ::rmdir(sub_.c_str());
    createdSub_ = false;
    return false;
  }
  // Open files are listed under the folder's real path (its links resolved).
  char real[PATH_MAX];
  realSub_ = ::realpath(sub_.c_str(), real) ? std::string(real) : sub_;
  // The reference files this process holds open already (none in a plain encode).
  before_ = openFiles();
  return true;
}

std::vector<ReferenceFolder::Held> ReferenceFolder::openFiles() const {
  std::vector<Held> held;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return held;
  const std::string prefix = realSub_ + "/";
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string path(target, size_t(n));
    if (path.compare(0, prefix.size(), prefix) != 0 || !endsWithTsrn(path)) continue;
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0) continue;
    held.push_back({path, st.st_dev, st.st_ino});
  }
  ::closedir(d);
  return held;
}

void ReferenceFolder::started() {
  for (const Held& h : openFiles()) {
    bool old = false;
    for (const Held& b : before_) old = old || (b.device == h.device && b.inode == h.inode);
    if (!old) {
      file_ = h;
      known_ = true;
      return;
    }
  }
}

void ReferenceFolder::named(const std::string& path) {
  if (!known_ && !path.empty()) named_ = path;
}

void ReferenceFolder::discard() {
  struct stat st {};
  if (known_) {
    // Still the file the codec created, not one made since under its name.
    if (::stat(file_.path.c_str(), &st) == 0 && st.st_dev == file_.device && st.st_ino == file_.inode)
      ::unlink(file_.path.c_str());
  } else if (!named_.empty() && endsWithTsrn(named_)) {
    ::unlink(named_.c_str());
  }
  known_ = false;
  named_.clear();
  if (createdSub_) ::rmdir(sub_.c_str());  // only when empty
  createdSub_ = false;
}

}  // namespace host
