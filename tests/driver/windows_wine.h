// Runs the Win32 test host (tests/windows/windows_host.cpp) under Wine in a
// throw-away prefix inside a test's folder, message boxes going to a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
  const std::string prefix = "WINEPREFIX=" + dir.file("prefix");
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

}  // namespace tsrtest
