// Shared harness of the driver tests: the codec library loaded with dlopen and
// driven through DriverProc alone, as a host drives it, with the registry
// stand-in pointed at a file of the test's own.
//
//   class MyTest : public tsrtest::DriverTest {};
//   TEST_F(MyTest, Something) {
//     writeRegistry({{"strSettings", "4 1 0 0 ..."}});   // optional, before open()
//     uintptr_t id = open();
//     EXPECT_EQ(send(id, ICM_..., a, b), ...);
//   }
//
// DriverTest sends DRV_LOAD and DRV_ENABLE in SetUp (after setUpRegistry, so a
// test that needs "strLogFile" at load overrides it) and closes its instances,
// then sends DRV_DISABLE and DRV_FREE in TearDown.  Dialogs are kept off the
// terminal (TESSARON_DIALOG=none); a test drives them with TESSARON_DIALOG_SCRIPT.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tessaron/vfw.h"

namespace tsrtest {

inline DriverProcFn loadDriver(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    std::abort();
  }
  auto p = reinterpret_cast<DriverProcFn>(dlsym(h, "DriverProc"));
  if (!p) std::abort();
  return p;
}

// A copy of the library of a test's own, while it is set (see useFreshDriver).
inline DriverProcFn& freshDriverProc() {
  static DriverProcFn proc = nullptr;
  return proc;
}

// The library, loaded once per test process (or the test's own copy).
inline DriverProcFn driverProc() {
  if (freshDriverProc()) return freshDriverProc();
  static DriverProcFn proc = loadDriver(TSR_BUILD_DIR "/tessaronCodec.so");
  return proc;
}

// The sends that follow, until freshDriverProc() is cleared, go to a copy of the
// library loaded from copyPath: its process-wide state (the encoder's carried
// QNOs and timecode, the buffers) is that of a library just loaded, whatever
// earlier tests of this process did.  For comparisons with a host that loads
// the codec afresh.  The copy stays loaded (its threads may still run).
inline void useFreshDriver(const std::string& copyPath) {
  std::filesystem::copy_file(TSR_BUILD_DIR "/tessaronCodec.so", copyPath,
                             std::filesystem::copy_options::overwrite_existing);
  freshDriverProc() = loadDriver(copyPath);
}

inline intptr_t send(uintptr_t id, uint32_t message, intptr_t lParam1 = 0, intptr_t lParam2 = 0) {
  return driverProc()(id, nullptr, message, lParam1, lParam2);
}

// A fresh folder for one test, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tsrtest.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The codec's registry key as the stand-in file spells it.
inline const char* kRegistrySection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]";

// Registry-export text of the codec's key holding the given string values.
inline std::string registryText(const std::vector<std::pair<std::string, std::string>>& values) {
  auto quote = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  };
  std::string text = std::string("REGEDIT4\n\n") + kRegistrySection + "\n";
  for (const auto& [name, value] : values) text += quote(name) + "=" + quote(value) + "\n";
  return text;
}

class DriverTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string registryPath;
  std::vector<uintptr_t> opened;

  void SetUp() override {
    registryPath = dir.file("registry.reg");
    setenv("TESSARON_REGISTRY", registryPath.c_str(), 1);
    // Dialogs never wait on a terminal in a test (a dialog script still runs them).
    setenv("TESSARON_DIALOG", "none", 0);
    setUpRegistry();
    ASSERT_EQ(send(0, tsr::vfw::DRV_LOAD), 1);
    ASSERT_EQ(send(0, tsr::vfw::DRV_ENABLE), 1);
  }
  void TearDown() override {
    for (uintptr_t id : opened) send(id, tsr::vfw::DRV_CLOSE);
    opened.clear();
    send(0, tsr::vfw::DRV_DISABLE);
    send(0, tsr::vfw::DRV_FREE);
    unsetenv("TESSARON_REGISTRY");
  }
  // Runs before DRV_LOAD; the registry is empty unless a test writes it here.
  virtual void setUpRegistry() {}

  void writeRegistry(const std::vector<std::pair<std::string, std::string>>& values) {
    std::ofstream(registryPath, std::ios::binary) << registryText(values);
  }
  std::string registryContent() const { return readFile(registryPath); }

  // DRV_OPEN with an ICOPEN of type 'vidc' handler TSRN; closed at TearDown.
  uintptr_t open() {
    tsr::vfw::ICOPEN icopen{};
    icopen.dwSize = sizeof icopen;
    icopen.fccType = tsr::vfw::FOURCC_vidc;
    icopen.fccHandler = tsr::vfw::FOURCC_TSRN;
    icopen.dwError = 12345;
    auto id = uintptr_t(send(0, tsr::vfw::DRV_OPEN, 0, reinterpret_cast<intptr_t>(&icopen)));
    EXPECT_NE(id, 0u);
    EXPECT_EQ(icopen.dwError, tsr::vfw::ICERR_OK);
    if (id) opened.push_back(id);
    return id;
  }
  // DRV_CLOSE now rather than at TearDown.
  intptr_t close(uintptr_t id) {
    std::erase(opened, id);
    return send(id, tsr::vfw::DRV_CLOSE);
  }
};

// A DriverTest whose library load opens a log file; log() reads it after DRV_FREE.
class LoggedDriverTest : public DriverTest {
 protected:
  std::string logPath;
  void setUpRegistry() override {
    logPath = dir.file("codec.log");
    writeRegistry({{"strLogFile", logPath}});
  }
  // Closes the log (DRV_FREE) and returns its content; loads the library again
  // so the test may go on.
  std::string log() {
    send(0, tsr::vfw::DRV_FREE);
    std::string content = readFile(logPath);
    send(0, tsr::vfw::DRV_LOAD);
    return content;
  }
};

}  // namespace tsrtest
