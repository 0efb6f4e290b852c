// tessaron host: temporary names for outputs and the folders they go into.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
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

// For process 42, "out/clip.avi" becomes "out/.clip.avi.tmp-42"; a path without a slash stays in
// the working folder.
std::string temporaryName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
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
