// Helpers of the render tests: a scratch folder, captured message boxes and
// debug lines, and settings given to the codec both in process and through a
// private registry file (the codec reloads its settings at render start).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/settings.h"

namespace render_test {

// Runs a render test in its own scratch folder, with message boxes and debug lines collected in
// memory. SetUp creates the folder, installs the sinks, resets the faults and calls apply, which
// puts the same settings into the codec's live object and a registry file. A test that changes
// settings later must call apply again.
struct Message {
  std::string text, caption;
  uint32_t style;
};

inline std::string makeScratch() {
  char tmpl[] = "/tmp/tsr-render-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

struct RenderSettings {
  bool blue = true, red = false, system50 = false, selfContained = false, rotate = false, suppressRecomp = false,
       fastRender = false;
  std::string folder;
};

inline std::string settingsText(const RenderSettings& r) {
  // version, blue green yellow red, 60 50, self native mark rotate, tc file recomp fast auto, folder
  char text[512];
  // Yellow is set only when both blue and red are off. The defaults give "4 1 0 0 0 1 0 0 0 0 0 0
  // 0 0 0 0 " followed by the folder; text beyond 511 characters is cut.
  std::snprintf(text, sizeof text, "4 %d 0 %d %d %d %d %d 0 0 %d 0 0 %d %d 0 %s", r.blue, (!r.blue && !r.red) ? 1 : 0,
                r.red, !r.system50, r.system50, r.selfContained, r.rotate, r.suppressRecomp, r.fastRender,
                r.folder.c_str());
  return text;
}

// Puts a backslash before each backslash and quote, so the value stays within its quoted registry
// string.
inline std::string escapeReg(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Applies the settings in process and writes them to the registry file named by TESSARON_REGISTRY.
inline void applySettings(const RenderSettings& r, const std::string& registryFile) {
  std::ofstream out(registryFile, std::ios::trunc);
  out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]\n"
      << "\"strSettings\"=\"" << escapeReg(settingsText(r)) << "\"\n";
  // Flushes the file so that a reload sees the complete text.
  out.close();
  ::setenv("TESSARON_REGISTRY", registryFile.c_str(), 1);
  // These values must match settingsText field for field, or the reload at render start would
  // change the settings under the test.
  tsr::settings::CodecSettings& s = tsr::settings::codecSettings();
  s.blue = r.blue;
  s.green = 0;
  s.yellow = (!r.blue && !r.red) ? 1 : 0;
  s.red = r.red;
  s.system60 = !r.system50;
  s.system50 = r.system50;
  s.selfContained = r.selfContained;
  s.rotate180 = r.rotate;
  s.suppressRecomp = r.suppressRecomp;
  s.fastRender = r.fastRender;
  tsr::settings::setOutputFolder(s, r.folder);
}

class RenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = makeScratch();
    ASSERT_FALSE(scratch.empty());
    settings.folder = scratch + "/out/";
    std::filesystem::create_directories(scratch + "/out");
    tsr::platform::setMessageBoxSink([this](const char* text, const char* caption, uint32_t style) {
      messages.push_back({text, caption, style});
      return 1;
    });
    tsr::platform::setDebugSink([this](const char* text) { debugText += text; });
    tsr::platform::faults().reset();
    apply();
  }
  void TearDown() override {
    tsr::platform::faults().reset();
    // The sinks capture this, so they must be gone before the fixture is destroyed.
    tsr::platform::setMessageBoxSink(nullptr);
    tsr::platform::setDebugSink(nullptr);
    std::error_code ec;
    // Gives the owner access again in case a test restricted the folder, since remove_all could
    // not empty it otherwise.
    std::filesystem::permissions(scratch + "/out", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(scratch, ec);
  }
  void apply() { applySettings(settings, scratch + "/registry.reg"); }
  std::vector<std::string> tsrnFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder yields an empty list instead of an exception.
    for (auto& e : std::filesystem::directory_iterator(scratch + "/out/tsrn", ec))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string scratch;
  RenderSettings settings;
  std::vector<Message> messages;
  std::string debugText;
};

inline std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each step moves earlier bytes up by eight bits, so seven leading bytes 0,0,0,0,0,0,1 and a last
// byte 2 give 258.
inline uint64_t be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
inline uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

}  // namespace render_test
