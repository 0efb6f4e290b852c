// The host's view of the codec's stored settings: reading the user's registry
// file and giving the codec a private one for the run of a command.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"

namespace host {

// Converts codec settings between one line of text and flags plus a folder, and finds them in a
// registry-export file. usePrivateSettings writes them to a temporary file and points
// TESSARON_REGISTRY at it, so later registryPath and storedSettingsText calls in this process use
// that file. The temporary path is kept for the whole run, so repeated calls rewrite one file,
// which is removed at normal exit.
bool SettingsText::parse(const std::string& text) {
  std::istringstream in(text);
  int version = 0;
  if (!(in >> version) || version != 4) return false;
  for (int i = 0; i < kFieldCount; ++i)
    if (!(in >> flag[i])) return false;
  // The folder is the rest of the text after the 16th blank.
  size_t pos = 0;
  // Searching for blanks keeps spaces inside the folder name, which >> would cut. Each blank
  // counts, so fields must be separated by exactly one, as format writes them.
  for (int blanks = 0; blanks < 16 && pos != std::string::npos; ++blanks) {
    pos = text.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos != std::string::npos) folder = text.substr(pos);
  return true;
}

std::string SettingsText::format() const {
  std::string s = "4";
  for (int v : flag) s += " " + std::to_string(v);
  return s + " " + folder;
}

void SettingsText::setLevel(int field) {
  // The four levels exclude each other, so all are cleared before one is set.
  flag[kBlue] = flag[kGreen] = flag[kYellow] = flag[kRed] = 0;
  flag[field] = 1;
}

std::string registryPath() {
  if (const char* p = std::getenv("TESSARON_REGISTRY"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/tessaron/registry.reg";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.config/tessaron/registry.reg";
}

namespace {
// Value of "name"="..." in a registry-export text, unescaped; false when absent.
bool findValue(const std::string& file, const std::string& name, std::string& value) {
  std::istringstream in(file);
  std::string line;
  const std::string prefix = "\"" + name + "\"=\"";
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The size test keeps the prefix's own last quote from passing as the closing one.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
      continue;
    value.clear();
    for (size_t i = prefix.size(); i + 1 < line.size(); ++i) {
      // A backslash makes the next character literal, undoing escape; the bound keeps the closing
      // quote out of the value.
      if (line[i] == '\\' && i + 2 < line.size()) ++i;
      value += line[i];
    }
    return true;
  }
  return false;
}

std::string escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The private registry file: "tessaron-registry-PID-XXXXXX" in the temporary
// folder, held locked for the life of the process and removed at its end.
constexpr char kPrivatePrefix[] = "tessaron-registry-";
std::string gPrivatePath;
void removePrivate() {
  if (gPrivatePath.empty()) return;
  ::unlink(gPrivatePath.c_str());
  ::unlink((gPrivatePath + ".lock").c_str());  // the codec's, when it wrote the file
}

std::string temporaryFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string folder = t && *t ? t : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Removes the private registry files (and the codec's companions of them,
// NAME.lock and NAME.tmp.*) of runs that were killed: those whose process is
// gone and that no process holds locked.
void removeStalePrivateFiles(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
  ::closedir(d);
  const size_t prefix = sizeof kPrivatePrefix - 1;
  for (const std::string& name : names) {
    if (name.compare(0, prefix, kPrivatePrefix) != 0) continue;
    // NAME is the prefix, the process number, "-" and six characters, and nothing after.
    const size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash - prefix > 9 || name.size() != dash + 7) continue;
    long pid = 0;
    bool digits = true;
    for (size_t i = prefix; i < dash; ++i) {
      digits = digits && name[i] >= '0' && name[i] <= '9';
      pid = pid * 10 + (name[i] - '0');
    }
    if (!digits || pid == long(::getpid()) || !processGone(pid)) continue;
    if (!removeIfAbandoned(folder + "/" + name)) continue;
    for (const std::string& other : names)
      if (other.size() > name.size() && other.compare(0, name.size(), name) == 0 &&
          (other.compare(name.size(), std::string::npos, ".lock") == 0 ||
           other.compare(name.size(), 5, ".tmp.") == 0))
        ::unlink((folder + "/" + other).c_str());
  }
}
}  // namespace

std::string storedSettingsText() {
  std::string v;
  if (!findValue(readFile(registryPath()), "strSettings", v)) return std::string();
  return v;
}

bool usePrivateSettings(const SettingsText& settings, std::string& error) {
  std::string logFile;
  if (gPrivatePath.empty()) {
    findValue(readFile(registryPath()), "strLogFile", logFile);
    const std::string folder = temporaryFolder();
    removeStalePrivateFiles(folder);
    std::string name = folder + "/" + kPrivatePrefix + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
      error = "cannot create a temporary settings file in " + folder + ": " + std::strerror(errno);
      return false;
    }
    holdTemporary(fd);  // kept open, and so locked, until the process ends
    gPrivatePath = tmpl.data();
    std::atexit(removePrivate);
  } else {
    findValue(readFile(gPrivatePath), "strLogFile", logFile);
  }
  std::ofstream out(gPrivatePath, std::ios::binary | std::ios::trunc);
  out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]\n";
  out << "\"strSettings\"=\"" << escape(settings.format()) << "\"\n";
  if (!logFile.empty()) out << "\"strLogFile\"=\"" << escape(logFile) << "\"\n";
  out.close();
  if (!out) {
    error = gPrivatePath + ": cannot write the settings file";
    return false;
  }
  ::setenv("TESSARON_REGISTRY", gPrivatePath.c_str(), 1);
  return true;
}

}  // namespace host
