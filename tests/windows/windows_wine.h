// Runs the Win32 test host (tests/windows/host/windows_host.cpp) under Wine in a
// throw-away prefix inside a test's folder, message boxes going to a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string>
#include <utility>

#include "driver/driver_harness.h"

namespace tsrtest {

inline const std::string kWin32Build = std::string(TSR_SOURCE_DIR) + "/build-win32";

// Why the Wine tests cannot run here, or empty.
inline std::string wineUnavailable() {
  const std::string host = kWin32Build + "/windows_host.exe", dll = kWin32Build + "/tessaronCodec.dll";
  if (!std::filesystem::exists(host) || !std::filesystem::exists(dll) || std::system("command -v wine >/dev/null") != 0)
    return "no Windows build or no wine";
  // A Windows build older than this one would compare different sources.
  if (std::filesystem::last_write_time(dll) < std::filesystem::last_write_time(TSR_BUILD_DIR "/tessaronCodec.so"))
    return "build-win32 is older than this build: run scripts/build-win32";
  return std::string();
}

struct WineRun {
  std::string out;    // the host's OUTDIR (Linux path)
  std::string log;    // its host.log
  std::string boxes;  // the message boxes, "caption: text" lines
  int status = -1;
};

// windows_host.exe CODEC.DLL OUT ARGS, where each "%w(PATH)" in args stands for
// PATH's Windows name in the prefix.  The host is stopped after limitSeconds.
// environment: further NAME=VALUE settings for the host, or empty.
inline WineRun runWindowsHost(const TempDir& dir, const std::string& args, int limitSeconds = 120,
                              const std::string& environment = "") {
  WineRun run;
  run.out = dir.file("out");
  std::filesystem::create_directory(run.out);
  const std::string prefix = "WINEARCH=win32 WINEPREFIX=" + dir.file("prefix");
  auto windowsName = [&](const std::string& path) { return "\"$(" + prefix + " winepath -w " + path + ")\""; };
  std::string expanded;
  for (size_t i = 0; i < args.size();) {
    if (args.compare(i, 3, "%w(") == 0) {
      size_t end = args.find(')', i);
      expanded += windowsName(args.substr(i + 3, end - i - 3));
      i = end + 1;
    } else {
      expanded += args[i++];
    }
  }
  const std::string cmd = "cd " + dir.path.string() + " && " + prefix +
                          " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= TESSARON_MESSAGE_LOG=" + run.out +
                          "/boxes.txt " + environment + " timeout " + std::to_string(limitSeconds) + " wine " + kWin32Build +
                          "/windows_host.exe " + windowsName(kWin32Build + "/tessaronCodec.dll") + " " +
                          windowsName(run.out) + " " + expanded + " >/dev/null 2>&1";
  run.status = std::system(cmd.c_str());
  run.log = readFile(run.out + "/host.log");
  run.boxes = readFile(run.out + "/boxes.txt");
  return run;
}

// A Wine prefix of one architecture ("win32" or "win64") in a folder of the
// test, in which the codec is installed through its INF installer as a user
// installs it, and the Win32 clients (build-win32/clients/NAME.exe) run.
struct WinePrefix {
  std::string root;  // the folder holding the prefix
  std::string arch;
  explicit WinePrefix(const std::string& folder, std::string architecture = "win32")
      : root(folder), arch(std::move(architecture)) {}
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;
  // The prefix's server and the programs it still runs end with it.
  ~WinePrefix() {
    if (std::filesystem::exists(prefix())) std::system((environment() + "wineserver -k >/dev/null 2>&1").c_str());
  }
  std::string prefix() const { return root + "/prefix"; }
  std::string environment() const {
    return "WINEARCH=" + arch + " WINEPREFIX=" + prefix() + " WINEDEBUG=" + debug +
           " WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe= TESSARON_MESSAGE_LOG=" + root + "/boxes.txt ";
  }
  // The Wine channels whose messages go to the last command's stderr (wine.err).
  std::string debug = "-all";
  // The prefix's drive C: as a Linux path.
  std::string driveC() const { return prefix() + "/drive_c"; }
  // Runs a Wine command line (LOADER ARGS, LOADER being wine or wine64) in the
  // prefix with a time limit; its output goes to wine.out and wine.err.  A
  // program that crashes ends at once (no debugger is started for it).
  int run(const std::string& commandLine, int limitSeconds = 120) const {
    const std::string cmd = "cd " + root + " && " + environment() + "timeout " + std::to_string(limitSeconds) + " " +
                            commandLine + " >" + root + "/wine.out 2>" + root + "/wine.err";
    return std::system(cmd.c_str());
  }
  // The Windows name of a Linux path in the prefix.
  std::string windowsName(const std::string& path) const {
    const std::string cmd = environment() + "winepath -w '" + path + "' 2>/dev/null";
    std::string name;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[1024];
      while (fgets(buf, sizeof buf, p)) name += buf;
      pclose(p);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
  }
  // Copies the installation folder (build-win32/tessaron-windows/, as it is handed
  // to a user) and runs its installer's DefaultInstall section with the rundll32
  // of the given loader: "wine rundll32" is the 32-bit one, wine64's the 64-bit one.
  int install(const std::string& rundll32 = "wine rundll32") const {
    const std::string dist = root + "/tessaron-windows";
    std::filesystem::copy(kWin32Build + "/tessaron-windows", dist,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return run(rundll32 + " setupapi,InstallHinfSection DefaultInstall 132 '" + windowsName(dist + "/tessaron.inf") +
               "'");
  }
  // Runs build-win32/clients/NAME.exe OUTDIR ARGS (OUTDIR being out/ of the
  // folder, made afresh) and returns its client.log.
  std::string client(const std::string& name, const std::string& args, int limitSeconds = 120,
                     int* status = nullptr) const {
    const std::string out = root + "/out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const int rc = run("wine " + kWin32Build + "/clients/" + name + ".exe '" + windowsName(out) + "' " + args,
                       limitSeconds);
    if (status) *status = rc;
    return readFile(out + "/client.log");
  }
};

// The loader of 64-bit Windows programs (Debian's packages keep it off the path), or empty.
inline std::string wine64Loader() {
  if (std::system("command -v wine64 >/dev/null 2>&1") == 0) return "wine64";
  if (std::filesystem::exists("/usr/lib/wine/wine64")) return "/usr/lib/wine/wine64";
  return std::string();
}

// Why the Win32 clients cannot run here, or empty.
inline std::string clientsUnavailable() {
  if (std::string why = wineUnavailable(); !why.empty()) return why;
  if (!std::filesystem::exists(kWin32Build + "/clients/vfw_client.exe") ||
      !std::filesystem::exists(kWin32Build + "/tessaron-windows/tessaron.inf"))
    return "no Win32 clients or installation folder: run scripts/build-win32";
  return std::string();
}

}  // namespace tsrtest
