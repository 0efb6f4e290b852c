// Helpers for the tests of the `tessaron` command: run the built host as a
// user runs it, with a registry file of the test's own, and read back its exit
// code and what it wrote to standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "interop/ffmpeg_util.h"

namespace tsr::cli {

struct Run {
  int code = -1;
  std::string out, err;
  // One line "tessaron: ..." on standard error, as every failure gives.
  bool oneErrorLine() const {
    return !err.empty() && err.find('\n') == err.size() - 1 && err.rfind("tessaron: ", 0) == 0;
  }
};

// Runs `tessaron ARGS` (ARGS as a shell would split them) with standard input
// from /dev/null; prefix goes before the command (such as "taskset -c 0");
// standard output goes to stdoutTo when given (such as /dev/full).
inline Run tessaron(const std::string& args, const std::string& prefix = "", const std::string& stdoutTo = "") {
  static int n = 0;
  const std::string base = interop::tempPath("run" + std::to_string(++n));
  const std::string cmd = "TESSARON_REGISTRY='" + interop::tempPath("registry.reg") + "' " + prefix + " '" +
                          TSR_BUILD_DIR "/tessaron' " + args + " </dev/null >'" +
                          (stdoutTo.empty() ? base + ".out" : stdoutTo) + "' 2>'" + base + ".err'";
  const int status = std::system(cmd.c_str());
  Run r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto out = interop::readFile(base + ".out"), err = interop::readFile(base + ".err");
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace tsr::cli
