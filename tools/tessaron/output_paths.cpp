// tessaron host: temporary names for outputs and the folders they go into.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host.h"

namespace host {

// Prepares the paths that outputs are written to. makeFolders creates what is missing and lists
// it, and removeFolders takes that list to undo the work. absolute returns the path unchanged when
// the working folder cannot be read.
std::string absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return p;
  return std::string(cwd) + "/" + p;
}

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

bool processGone(long pid) {
  if (pid <= 0 || pid != long(pid_t(pid))) return false;
  return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool removeIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {}, named {};
  // The lock is free once every process that held the file is gone; the name
  // must still lead to the file that was tried.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

bool holdTemporary(int fd) { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

namespace {

// The number after the last "-" of name when the rest is decimal digits (-1 otherwise).
long trailingNumber(const std::string& name, size_t from) {
  if (from >= name.size() || name.size() - from > 9) return -1;
  long n = 0;
  for (size_t i = from; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Removes the ".NAME.tmp-PID" outputs in the folder that runs which are gone
// (killed before they could take them away) left there.
void removeStaleTemporaries(const std::string& folder) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const size_t mark = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) continue;
    const long pid = trailingNumber(name, mark + 5);
    if (pid != long(::getpid()) && processGone(pid)) stale.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : stale) removeIfAbandoned((folder.empty() ? std::string() : folder + "/") + name);
}

}  // namespace

std::string temporaryName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Each folder an output goes into is cleared of killed runs' temporaries once.
  static std::mutex lock;
  static std::set<std::string> cleared;
  {
    const std::lock_guard<std::mutex> g(lock);
    const std::string folder = dir.empty() ? std::string() : dir.size() == 1 ? dir : dir.substr(0, dir.size() - 1);
    if (cleared.insert(folder).second) removeStaleTemporaries(folder);
  }
  return dir + "." + base + ".tmp-" + std::to_string(::getpid());
}

bool makeFolders(const std::string& folder, std::vector<std::string>& created, std::string& error) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == ".") return true;
  // The missing folders, innermost last.
  std::vector<std::string> missing;
  // Climbs until a folder exists, putting each missing one in front: for "a/b/c" with only "a"
  // present, the list is "a/b", "a/b/c", the order mkdir needs.
  for (std::string p = path;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        error = p + ": not a folder";
        return false;
      }
      break;
    }
    missing.insert(missing.begin(), p);
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    p = p.substr(0, slash);
  }
  for (const std::string& p : missing) {
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
      error = p + ": cannot create the folder: " + std::strerror(errno);
      return false;
    }
    created.push_back(p);
  }
  return true;
}

void removeFolders(const std::vector<std::string>& created) {
  // Goes backwards because rmdir removes only empty folders, so inner ones must go first. Folders
  // holding other files stay.
  for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace host
