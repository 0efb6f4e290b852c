// The codec library as the system sees it: one exported entry point and no
// dependency beyond the C and C++ runtime.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Collects what a shell command prints; its exit status is dropped. The callers add 2>&1, so an
// error message from the tool lands in the text and shows up in the failure output. If the command
// cannot be started the result is empty, which both tests treat as a failure.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

const std::string kLibrary = TSR_BUILD_DIR "/tessaronCodec.so";

TEST(Library, ExportsDriverProcAlone) {
  std::string out = run("nm -D --defined-only '" + kLibrary + "' 2>&1");
  std::set<std::string> symbols;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The name follows the last space, so "... T DriverProc" gives "DriverProc". An error line
    // also yields a word and so breaks the comparison.
    size_t last = line.find_last_of(' ');
    if (last != std::string::npos) symbols.insert(line.substr(last + 1));
  }
  EXPECT_EQ(symbols, std::set<std::string>{"DriverProc"}) << out;
}

TEST(Library, LinksOnlyTheRuntime) {
  std::string out = run("ldd '" + kLibrary + "' 2>&1");
  const char* allowed[] = {"linux-vdso", "libc.so", "libstdc++.so", "libm.so", "libgcc_s.so", "libpthread.so",
                           "ld-linux", "libasan", "libubsan", "libtsan"};
  std::istringstream lines(out);
  std::string line;
  int libraries = 0;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    // Takes the first word: "libc.so.6 => ..." gives "libc.so.6".
    std::string name = line.substr(start, line.find_first_of(" \t", start) - start);
    bool ok = false;
    // Matching a part of the name lets version suffixes and a leading path through.
    for (const char* a : allowed) ok = ok || name.find(a) != std::string::npos;
    EXPECT_TRUE(ok) << "unexpected dependency: " << line;
    ++libraries;
  }
  // Without this, empty output would pass, as the loop would have checked nothing.
  EXPECT_GT(libraries, 0) << out;
}

}  // namespace
