// The Windows installer (install/windows/tessaron.inf) under Wine, in a 32-bit
// and in a 64-bit prefix: run by setupapi's InstallHinfSection as a user runs
// it, it puts the codec and the Green filters where 32-bit programs look, and a
// 32-bit client then finds the codec through the compressor manager and the
// filters through COM; a second install keeps the user's settings; the
// uninstall command it leaves in Programs and Features removes all of it but
// the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "driver/driver_harness.h"
#include "windows/windows_wine.h"

namespace {

struct InstallCase {
  const char* name;
  const char* arch;
  const char* rundll32;      // the installing rundll32: wine's (32-bit) or wine64's
  const char* systemFolder;  // where 32-bit programs' system files live, under c:\windows
  const char* nativeFolder;  // the 64-bit system folder, which must stay clean, or null
  bool uninstallByPanel;     // through Programs and Features, else by the same rundll32
};

const InstallCase kInstallCases[] = {
    {"Win32Prefix", "win32", "wine rundll32", "system32", nullptr, true},
    {"Win64PrefixFrom32BitRundll32", "win64", "wine rundll32", "syswow64", "system32", true},
    {"Win64PrefixFrom64BitRundll32", "win64", "wine64 rundll32", "syswow64", "system32", false},
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class WindowsInstall : public ::testing::TestWithParam<InstallCase> {};

bool has(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }

TEST_P(WindowsInstall, InstallsForThirtyTwoBitHostsAndUninstallsCleanly) {
  if (const std::string why = tsrtest::clientsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const InstallCase& c = GetParam();
  const std::string loader64 = tsrtest::wine64Loader();
  if (std::string(c.arch) == "win64" && loader64.empty()) GTEST_SKIP() << "no wine64";
  std::string rundll32 = c.rundll32;
  if (rundll32.rfind("wine64 ", 0) == 0) rundll32.replace(0, 6, loader64);
  tsrtest::TempDir dir;
  tsrtest::WinePrefix wine(dir.path.string(), c.arch);
  ASSERT_EQ(wine.install(rundll32), 0) << tsrtest::readFile(dir.file("wine.err"));

  const std::string windows = wine.driveC() + "/windows/";
  for (const char* f : {"tessaronCodec.dll", "tessaronGreenFilters.dll", "tessaron-help.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(windows + c.systemFolder + "/" + f)) << f;
    if (c.nativeFolder) {
      EXPECT_FALSE(std::filesystem::exists(windows + c.nativeFolder + "/" + f)) << f;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(windows + "inf/tessaron.inf"));
  EXPECT_TRUE(std::filesystem::exists(wine.driveC() + "/tessaron/tessaron.txt"));

  // What a 32-bit host finds.
  const std::string defaults = "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\";
  const std::string uninstall = std::string("\"C:\\windows\\") + c.systemFolder +
                                "\\rundll32.exe\" setupapi.dll,InstallHinfSection DefaultUninstall 132 "
                                "C:\\windows\\inf\\tessaron.inf";
  std::string log = wine.client("vfw_client", "find");
  for (const std::string& line :
       {std::string("drivers32 tessaronCodec.dll"), "settings " + defaults, "uninstall " + uninstall,
        std::string("icinfo lists TSRN: yes"), std::string("icopen TSRN: yes"),
        std::string("description Morvek TESSARON handler TSRN"), "state " + defaults,
        std::string("loaded from C:\\windows\\system32\\tessaronCodec.dll"), std::string("filter 7a1c5e20: 0x00000000"),
        std::string("filter 7a1c5e21: 0x00000000"), std::string("done")})
    EXPECT_TRUE(has(log, line)) << line << "\n" << log;

  // Installing again over settings the user changed keeps them.
  const std::string blue = "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\";
  ASSERT_EQ(wine.run("wine reg add 'HKLM\\Software\\MORVEK\\VFW Encoder/Decoder\\TSRN' /v strSettings /d '" + blue +
                     "' /f"),
            0);
  ASSERT_EQ(wine.install(rundll32), 0);
  log = wine.client("vfw_client", "find");
  EXPECT_TRUE(has(log, "settings " + blue)) << log;
  EXPECT_TRUE(has(log, "icopen TSRN: yes")) << log;

  // A render in reference mode finds its output folder (c:\tessaron\, made by the
  // installer) and leaves its reference file there, which uninstalling keeps.
  std::filesystem::create_directories(wine.driveC() + "/tessaron/tsrn");
  const std::string kept = wine.driveC() + "/tessaron/tsrn/File1.tsrn";
  std::ofstream(kept) << "frames";

  // Programs and Features runs the uninstall command the installer left, or the
  // user runs the installer's DefaultUninstall section.
  if (c.uninstallByPanel) {
    int status = -1;
    log = wine.client("vfw_client", "uninstall", 120, &status);
    ASSERT_EQ(status, 0) << log << tsrtest::readFile(dir.file("wine.err"));
    EXPECT_TRUE(has(log, "uninstall ended 0")) << log;
  } else {
    ASSERT_EQ(wine.run(rundll32 + " setupapi,InstallHinfSection DefaultUninstall 132 'C:\\windows\\inf\\tessaron.inf'"), 0);
  }
  for (const char* f : {"tessaronCodec.dll", "tessaronGreenFilters.dll", "tessaron-help.txt"})
    EXPECT_FALSE(std::filesystem::exists(windows + c.systemFolder + "/" + f)) << f;
  EXPECT_FALSE(std::filesystem::exists(windows + "inf/tessaron.inf"));
  EXPECT_FALSE(std::filesystem::exists(wine.driveC() + "/tessaron/tessaron.txt"));
  EXPECT_EQ(tsrtest::readFile(kept), "frames");
  log = wine.client("vfw_client", "find");
  for (const std::string line :
       {"drivers32 (no value)", "settings (no key)", "uninstall (no key)", "icinfo lists TSRN: no", "icopen TSRN: no",
        "filter 7a1c5e20: 0x80040154", "filter 7a1c5e21: 0x80040154", "done"})
    EXPECT_TRUE(has(log, line)) << line << "\n" << log;
  // Nothing is left in either registry view (but the empty keys above the
  // settings, which may be another Morvek program's).
  ASSERT_EQ(wine.run("wineserver -w"), 0);
  const std::string registry = tsrtest::readFile(wine.prefix() + "/system.reg");
  for (const char* left : {"vidc.TSRN", "Decoder\\\\TSRN", "7A1C5E2", "Uninstall\\\\Tessaron"})
    EXPECT_EQ(registry.find(left), std::string::npos) << left;
}

INSTANTIATE_TEST_SUITE_P(, WindowsInstall, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase>& i) { return std::string(i.param.name); });

}  // namespace
