// CodecSettings: defaults, the three generations of the settings text, and
// "strSettings" in the registry.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/platform.h"
#include "settings/settings.h"
#include "support/registry_scope.h"

using namespace tsr;
using namespace tsr::settings;

namespace {

const std::string kDefaultText = "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\";

// The fifteen flags in the order of the version 4 text.
std::vector<int> flags(const CodecSettings& s) {
  return {s.blue,         s.green,     s.yellow,       s.red,            s.system60,
          s.system50,     s.selfContained, s.nativeFrameSize, s.markFidelity, s.rotate180,
          s.burnTimecode, s.burnSourceFile, s.suppressRecomp, s.fastRender, s.autoQuality};
}

// A record whose every flag is 7 and folder "untouched", to see which fields a text sets.
CodecSettings marked() {
  CodecSettings s;
  for (Flag* f : {&s.blue, &s.green, &s.yellow, &s.red, &s.system60, &s.system50, &s.selfContained,
                  &s.nativeFrameSize, &s.markFidelity, &s.rotate180, &s.burnTimecode, &s.burnSourceFile,
                  &s.suppressRecomp, &s.fastRender, &s.autoQuality})
    *f = 7;
  setOutputFolder(s, "untouched");
  return s;
}

TEST(SettingsText, Defaults) {
  CodecSettings s = marked();
  resetSettings(s);
  EXPECT_EQ(flags(s), (std::vector<int>{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(outputFolder(s), "c:\\tessaron\\");
  EXPECT_EQ(formatSettingsText(s), kDefaultText);
}

TEST(SettingsText, Apply) {
  struct Case {
    const char* text;
    std::vector<int> flags;
    const char* folder;
  } cases[] = {
      // Version 4: fifteen flags and the folder after the 16th blank.
      {"4 1 1 0 0 0 1 1 1 1 1 1 1 1 1 1 d:\\out\\", {1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "d:\\out\\"},
      {"4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\my clips\\", {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "c:\\my clips\\"},
      {"4 -1 0 1 0 1 0 0 0 0 0 0 0 0 0 2 x", {-1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "x"},
      // A different value in every field, so that no two fields can be read into each other.
      {"4 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 d:\\v4\\",
       {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45}, "d:\\v4\\"},
      // The 16th blank lies beyond the 48th character: flags read, folder kept.
      {"4 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 d:\\far\\",
       {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, "untouched"},
      // The 16th blank as the 48th character (index 47) still counts; one further, not.
      {"4 10 10 10 10 10 10 10 10 10 10 10 10 10 10 100 e:\\", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                                             10, 100}, "e:\\"},
      {"4 10 10 10 10 10 10 10 10 10 10 10 10 10 100 100 e:\\", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                                              100, 100}, "untouched"},
      // A number that cannot be read stops the reading; too few blanks keep the folder.
      {"4 1 0 x 1", {1, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "untouched"},
      // Version 3: eleven values without green and the last three options.
      {"3 1 0 0 1 0 0 0 0 0 0 0 d:\\clips\\", {1, 7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7}, "d:\\clips\\"},
      {"3 51 52 53 54 55 56 57 58 59 60 61 d:\\v3\\", {51, 7, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 7, 7, 7},
       "d:\\v3\\"},
      {"3 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 far", {1000, 7, 1000, 1000, 1000, 1000, 1000,
                                                                      1000, 1000, 1000, 1000, 1000, 7, 7, 7},
       "untouched"},
      // Unversioned: blue, yellow, red, system60, system50, then the folder.
      {"0 1 0 1 0 e:\\out\\", {0, 7, 1, 0, 1, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "e:\\out\\"},
      {"1 0 0 0 1 f:\\", {1, 7, 0, 0, 0, 1, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "f:\\"},
      {"71 72 73 74 75 u:\\", {71, 7, 72, 73, 74, 75, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "u:\\"},
      // The 5th blank as the 20th character still counts; one further, not.
      {"10000 0 0 0 1000000 g:\\", {10000, 7, 0, 0, 0, 1000000, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "g:\\"},
      {"10000 0 0 0 10000000 h:\\", {10000, 7, 0, 0, 0, 10000000, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "untouched"},
      // Not a settings text: nothing changes.
      {"", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "untouched"},
      {"abc 1 2 3", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "untouched"},
  };
  for (const Case& c : cases) {
    CodecSettings s = marked();
    applySettingsText(s, c.text);
    EXPECT_EQ(flags(s), c.flags) << c.text;
    EXPECT_EQ(outputFolder(s), c.folder) << c.text;
  }
}

TEST(SettingsText, FormatThenApplyReproducesTheRecord) {
  CodecSettings s;
  s.blue = 1;
  s.yellow = 0;
  s.burnTimecode = 1;
  s.autoQuality = -5;
  setOutputFolder(s, "/home/editor/render output/");
  CodecSettings back = marked();
  applySettingsText(back, formatSettingsText(s));
  EXPECT_EQ(flags(back), flags(s));
  EXPECT_EQ(outputFolder(back), outputFolder(s));
}

class SettingsStore : public ::testing::Test {
 protected:
  tsrtest::RegistryScope registry;
};

TEST_F(SettingsStore, MissingValueKeepsTheDefaults) {
  CodecSettings s;
  resetSettings(s);
  EXPECT_FALSE(loadSettings(s));
  EXPECT_EQ(formatSettingsText(s), kDefaultText);
}

TEST_F(SettingsStore, SaveThenLoad) {
  CodecSettings s;
  resetSettings(s);
  ASSERT_TRUE(saveSettings(s));
  CodecSettings back = marked();
  ASSERT_TRUE(loadSettings(back));
  EXPECT_EQ(formatSettingsText(back), kDefaultText);

  s.red = 1;
  s.yellow = 0;
  setOutputFolder(s, "c:\\a \"quoted\" folder\\");
  ASSERT_TRUE(saveSettings(s));
  ASSERT_TRUE(loadSettings(back));
  EXPECT_EQ(formatSettingsText(back), formatSettingsText(s));
}

// A text that would not fit the 255 characters is not stored cut short: the
// stored value stays.
TEST_F(SettingsStore, TooLongTextIsNotStored) {
  CodecSettings s;
  resetSettings(s);
  ASSERT_TRUE(saveSettings(s));
  std::string before = registry.read();

  std::string prefix = formatSettingsText(s).substr(0, 32);  // "4 0 ... 0 "
  setOutputFolder(s, std::string(255 - prefix.size(), 'f'));
  EXPECT_EQ(formatSettingsText(s).size(), 255u);
  ASSERT_TRUE(saveSettings(s));  // 255 characters still fit
  std::string text;
  ASSERT_EQ(platform::readRegistryText(tsrtest::kKey, kSettingsValue, text), 0);
  EXPECT_EQ(text, formatSettingsText(s));

  before = registry.read();
  setOutputFolder(s, std::string(256 - prefix.size(), 'g'));
  EXPECT_FALSE(saveSettings(s));
  EXPECT_EQ(registry.read(), before);
}

TEST(SettingsFolder, ConcurrentReadersSeeWholeFolders) {
  CodecSettings s;
  const std::string a(200, 'a'), b(100, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) setOutputFolder(s, i % 2 ? a : b);
    stop = true;
  });
  while (!stop) {
    std::string f = outputFolder(s);
    ASSERT_TRUE(f == a || f == b || f == "c:\\tessaron\\");
  }
  writer.join();
}

TEST(SettingsFolder, CopiesTakeTheFolderWhole) {
  CodecSettings s;
  const std::string a(200, 'a'), b(100, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) setOutputFolder(s, i % 2 ? a : b);
    stop = true;
  });
  CodecSettings copy;
  while (!stop) {
    copy = s;
    CodecSettings constructed(s);
    std::string f = outputFolder(copy), g = outputFolder(constructed);
    ASSERT_TRUE(f == a || f == b || f == "c:\\tessaron\\");
    ASSERT_TRUE(g == a || g == b || g == "c:\\tessaron\\");
  }
  writer.join();
}

}  // namespace
