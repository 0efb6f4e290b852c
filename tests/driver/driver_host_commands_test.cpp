// The host's commands that report what the codec says of itself and of its
// stored settings (tessaron info, tessaron settings).
#include <cstdio>

#include "driver/driver_harness.h"

namespace {

// Runs the host with the registry stand-in at registryPath; returns its output and exit code.
std::string runHost(const std::string& args, const std::string& registryPath, int& status) {
  // The path is wrapped in single quotes and so must not contain one; args is left bare for the
  // shell to split.
  std::string command = "TESSARON_REGISTRY='" + registryPath + "' '" TSR_BUILD_DIR "/tessaron' " + args + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    // Differs from the 0 that the callers expect, so a host that could not be started fails the
    // test.
    status = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // pclose returns the wait status, not the bare exit code: 0 still means success, but an exit
  // code of 3 would arrive as 768.
  status = pclose(p);
  return out;
}

TEST(HostCommands, InfoReportsTheCodec) {
  tsrtest::TempDir dir;
  int status = 0;
  // The registry file is never created here, so the report must work without stored settings.
  std::string out = runHost("info", dir.file("registry.reg"), status);
  EXPECT_EQ(status, 0) << out;
  // The spaces between columns are part of the match, so a change of the table layout fails here.
  // The byte count is 1920 x 1080 x 3 = 6220800.
  for (const char* text : {"name:        TSRN", "description: Morvek TESSARON", "0x20000",
                           "1      1080   60   480000       1280         1920",
                           "4      720    50   288000       960          1280",
                           "1920x1080  960x540     yes     yes     no      yes",
                           "proposed output for 1920x1080: RGB 24 bits, 6220800 bytes"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n--- in ---\n" << out;
}

TEST(HostCommands, SettingsPrintsTheStoredFields) {
  tsrtest::TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // host reads it.
  std::ofstream(dir.file("registry.reg"), std::ios::binary)
      << tsrtest::registryText({{"strSettings", "4 1 0 0 0 0 1 0 0 1 0 0 0 0 0 1 /clips/my renders/"}});
  int status = 0;
  std::string out = runHost("settings", dir.file("registry.reg"), status);
  EXPECT_EQ(status, 0) << out;
  // The line feed pins the end of each value, and the folder with a space shows that the path is
  // not cut at its first blank.
  for (const char* text : {"fidelity level:  Blue\n", "system50         1\n", "markFidelity     1\n",
                           "autoQuality      1\n", "rotate180        0\n", "outputFolder     /clips/my renders/\n"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n--- in ---\n" << out;
}

}  // namespace
