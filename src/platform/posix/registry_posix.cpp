// Linux stand-in for the registry under HKEY_LOCAL_MACHINE: one text file in the
// registry-export format.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\MORVEK\VFW Encoder/Decoder\TSRN]
//   "strSettings"="4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\"
//
// The file lives at $TESSARON_REGISTRY, else $XDG_CONFIG_HOME/tessaron/registry.reg,
// else ~/.config/tessaron/registry.reg.  Key and value names compare without regard
// to case, as the registry does.  Lines the codec does not understand (other keys,
// other value types, anything damaged) are kept verbatim when a value is rewritten.
//
// Writers serialise on an advisory lock (flock on "<file>.lock"), re-read the file
// under the lock, and replace it atomically (temporary file in the same folder,
// fsync, rename), so concurrent writers lose nothing and a writer that dies midway
// leaves either the old file or the new one.  Readers take no lock: they always see
// a whole file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry_file.h"

namespace tsr::platform {

namespace {

constexpr const char* kHeader = "REGEDIT4";
constexpr const char* kRoot = "HKEY_LOCAL_MACHINE\\";
constexpr size_t kValueBuffer = 1024;  // bytes, terminating null included

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string stripLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// Reads a quoted string starting at text[pos] == '"'.  On success pos is just past
// the closing quote.
bool readQuoted(const std::string& text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  out.clear();
  for (size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      char e = text[++i];
      if (e != '\\' && e != '"') return false;
      out.push_back(e);
    } else if (c == '"') {
      pos = i + 1;
      return true;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool readWholeFile(const std::string& path, std::string& content, bool& missing) {
  content.clear();
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = (errno == ENOENT || errno == ENOTDIR);
    return false;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

bool makeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash))) return false;
  return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Temporary files exist only while their writer holds the lock, so any found by
// a writer that holds it were left by a writer that died.
void removeStaleTemporaries(const std::string& folder, const std::string& path) {
  std::string prefix = path.substr(path.find_last_of('/') + 1) + ".tmp.";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
      ::unlink((folder + "/" + e->d_name).c_str());
  }
  ::closedir(d);
}

}  // namespace

// ---- The file's text form ----------------------------------------------

bool RegistryDocument::parse(const std::string& text) {
  lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(stripLineEnd(text.substr(start, end - start)));
    start = end + 1;
  }
  // A UTF-8 byte-order mark is tolerated before the header.
  if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
  return !lines.empty() && lines[0] == kHeader;
}

std::string RegistryDocument::text() const {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

bool RegistryDocument::sectionName(const std::string& line, std::string& name) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  name = line.substr(1, line.size() - 2);
  return true;
}

bool RegistryDocument::valueLine(const std::string& line, std::string& name, std::string& value, bool& isString) {
  size_t pos = 0;
  if (!readQuoted(line, pos, name)) return false;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  isString = pos < line.size() && line[pos] == '"';
  if (!isString) return true;  // dword:, hex: and the like
  if (!readQuoted(line, pos, value)) return false;
  return pos == line.size();
}

// Finds the section of the key: index of its header line and one past its last line.
bool RegistryDocument::findSection(const std::string& key, size_t& begin, size_t& end) const {
  std::string name;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!sectionName(lines[i], name) || !equalNoCase(name, key)) continue;
    begin = i;
    end = i + 1;
    while (end < lines.size() && !sectionName(lines[end], name)) ++end;
    return true;
  }
  return false;
}

int RegistryDocument::get(const std::string& key, const std::string& valueName, std::string& value) const {
  value.clear();
  size_t begin = 0, end = 0;
  if (!findSection(key, begin, end)) return -2;
  std::string name, v;
  bool isString = false;
  for (size_t i = begin + 1; i < end; ++i) {
    if (!valueLine(lines[i], name, v, isString) || !equalNoCase(name, valueName)) continue;
    if (!isString) return -1;
    value = v;
    return 0;
  }
  return -1;
}

void RegistryDocument::set(const std::string& key, const std::string& valueName, const std::string& value) {
  // A file without the header keeps its lines behind a new one.
  if (lines.empty() || lines[0] != kHeader) lines.insert(lines.begin(), kHeader);
  std::string line = quote(valueName) + "=" + quote(value);
  size_t begin = 0, end = 0;
  if (!findSection(key, begin, end)) {
    if (lines.back() != "") lines.push_back("");
    lines.push_back("[" + key + "]");
    lines.push_back(line);
    return;
  }
  std::string name, v;
  bool isString = false;
  for (size_t i = begin + 1; i < end; ++i) {
    if (valueLine(lines[i], name, v, isString) && equalNoCase(name, valueName)) {
      lines[i] = line;
      return;
    }
  }
  // After the section's last non-blank line, so the blank line before the next
  // section stays where it was.
  size_t at = end;
  while (at > begin + 1 && lines[at - 1].empty()) --at;
  lines.insert(lines.begin() + long(at), line);
}

// ---- Location ------------------------------------------------------------

std::string registryFilePath() {
  const char* explicitPath = std::getenv("TESSARON_REGISTRY");
  if (explicitPath && *explicitPath) return explicitPath;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/tessaron/registry.reg";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/tessaron/registry.reg";
}

// ---- The two registry services -------------------------------------------

int readRegistryText(const std::string& keyPath, const std::string& valueName, std::string& text) {
  text.clear();
  std::string content;
  bool missing = false;
  if (!readWholeFile(registryFilePath(), content, missing)) return -2;
  RegistryDocument doc;
  if (!doc.parse(content)) return -2;  // not a registry file: no key at all
  std::string value;
  int r = doc.get(kRoot + keyPath, valueName, value);
  if (r != 0) return r;
  if (value.size() + 1 > kValueBuffer) return -1;
  text = value;
  return 0;
}

int writeRegistryText(const std::string& keyPath, const std::string& valueName, const std::string& text) {
  // The file format has one value per line and no escape for line breaks or nulls.
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
      valueName.find_first_of(std::string("\r\n\0", 3)) != std::string::npos || keyPath.empty() ||
      keyPath.find_first_of("[]\r\n") != std::string::npos)
    return -1;

  const std::string path = registryFilePath();
  const std::string folder = folderOf(path);
  if (!makeFolders(folder)) return -1;

  int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return -1;
  while (::flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lockFd);
      return -1;
    }
  }

  removeStaleTemporaries(folder, path);
  int result = -1;
  std::string content;
  bool missing = false;
  bool readable = readWholeFile(path, content, missing);
  if (readable || missing) {
    RegistryDocument doc;
    doc.parse(content);  // a damaged file gets its header back; its lines are kept
    doc.set(kRoot + keyPath, valueName, text);

    static std::atomic<unsigned> serial{0};
    std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      bool ok = writeAll(fd, doc.text()) && ::fsync(fd) == 0;
      ok = (::close(fd) == 0) && ok;
      if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
        int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
          ::fsync(dirFd);
          ::close(dirFd);
        }
        result = 0;
      } else {
        ::unlink(tmp.c_str());
      }
    }
  }

  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return result;
}

}  // namespace tsr::platform
