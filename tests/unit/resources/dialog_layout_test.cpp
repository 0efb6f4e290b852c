// The dialog templates, their bitmaps and the forms laid out from them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "platform/dialog.h"
#include "platform/dialog_form.h"
#include "resources/resources.h"
#include "settings/dialogs.h"

namespace {

using namespace tsr;
namespace pf = tsr::platform;

std::vector<std::string> dumpOf(const char* dialog) {
  pf::setDialogScript("dump; click 2; close");
  if (!std::strcmp(dialog, "ABOUT")) {
    runAboutDialog(0);
  } else {
    CodecSettings s;
    runConfigurationDialog(0, s);
  }
  pf::clearDialogScript();
  std::vector<std::string> rows;
  for (const auto& l : pf::dialogSessionLog())
    if (l.rfind("| ", 0) == 0) rows.push_back(l.substr(2));
  return rows;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

class Form : public ::testing::TestWithParam<const char*> {};

// Every text of the template is drawn whole, and no two controls that take
// input share a cell.
TEST_P(Form, DrawsEveryTextWholeAndKeepsControlsApart) {
  const res::DialogTemplate* t = res::findDialogTemplate(GetParam());
  ASSERT_NE(t, nullptr);
  const auto rows = dumpOf(GetParam());
  ASSERT_FALSE(rows.empty());
  std::string all;
  for (const auto& r : rows) all += r + "\n";
  EXPECT_NE(all.find(t->caption), std::string::npos);
  for (size_t i = 0; i < t->controlCount; ++i) {
    const auto& c = t->controls[i];
    if (c.kind == res::ControlKind::Bitmap || c.kind == res::ControlKind::Edit) continue;
    for (const auto& l : lines(c.text)) EXPECT_NE(all.find(l), std::string::npos) << l;
  }
  std::vector<pf::CellRect> taken;
  for (size_t i = 0; i < t->controlCount; ++i) {
    const auto& c = t->controls[i];
    pf::DialogControl dc;
    dc.kind = pf::DialogControlKind(c.kind);
    dc.x = c.x, dc.y = c.y, dc.width = c.width, dc.height = c.height;
    const pf::CellRect r = pf::controlCells(dc);
    EXPECT_GE(r.col, 1) << c.text;
    EXPECT_LE(r.col + r.cols, int(rows[0].size()) - 1) << c.text;  // inside the frame
    EXPECT_LE(r.row + r.rows + 1, int(rows.size()) - 1) << c.text;
    if (!pf::isInteractive(dc.kind)) continue;
    for (const auto& o : taken) {
      const bool apart = r.row + r.rows <= o.row || o.row + o.rows <= r.row || r.col + r.cols <= o.col ||
                         o.col + o.cols <= r.col;
      EXPECT_TRUE(apart) << c.text;
    }
    taken.push_back(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, Form, ::testing::Values("CONFIGURE", "ABOUT"));

TEST(FormLayout, FidelityChoicesSitLevelWithTheColourKey) {
  const auto rows = dumpOf("CONFIGURE");
  for (const char* choice : {"Tessaron Blue", "Tessaron Green", "Tessaron Yellow", "Tessaron Red"}) {
    bool found = false;
    for (const auto& r : rows) {
      const size_t at = r.find(choice);
      if (at == std::string::npos) continue;
      found = true;
      // The key's cells (columns 8 to 14) are drawn on the same row, left of the button.
      EXPECT_NE(r.substr(8, 7).find_first_not_of(' '), std::string::npos) << r;
      EXPECT_LT(r.find("("), at);
    }
    EXPECT_TRUE(found) << choice;
  }
}

TEST(Bitmaps, SizesAndColourKey) {
  const res::Picture banner = res::bitmapPicture(res::kBannerBitmap);
  EXPECT_EQ(banner.width, 400);
  EXPECT_EQ(banner.height, 300);
  const res::Picture key = res::bitmapPicture(res::kColourKeyBitmap);
  ASSERT_EQ(key.width, 40);
  ASSERT_EQ(key.height, 100);
  auto px = [&](int y) {
    const uint8_t* p = &key.rgb[size_t(y) * 40 * 3 + 20 * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Light blue at the top, then green, yellow and red level with the four choices.
  auto top = px(2), green = px(35), yellow = px(61), bottom = px(97);
  EXPECT_GT(top[2], 200);
  EXPECT_GT(top[2], top[0]);
  EXPECT_GT(green[1], green[0] + 80);
  EXPECT_GT(green[1], green[2] + 80);
  EXPECT_GT(yellow[0], 200);
  EXPECT_GT(yellow[1], 200);
  EXPECT_LT(yellow[2], 80);
  EXPECT_GT(bottom[0], 180);
  EXPECT_LT(bottom[1], 60);
  EXPECT_TRUE(res::bitmapPicture("NONE").rgb.empty());
}

TEST(Bitmaps, BmpFileIs24BitBottomUp) {
  res::Picture p;
  p.width = 3;
  p.height = 2;
  p.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const auto f = res::bmpFileBytes(p);
  ASSERT_EQ(f.size(), 54u + 2 * 12);  // rows padded to 4 bytes
  auto u32 = [&](size_t o) { return uint32_t(f[o]) | f[o + 1] << 8 | f[o + 2] << 16 | uint32_t(f[o + 3]) << 24; };
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(u32(2), f.size());
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(18), 3u);
  EXPECT_EQ(u32(22), 2u);
  EXPECT_EQ(f[28], 24);
  // The first stored row is the bottom one, in B G R order.
  EXPECT_EQ(f[54], 12);
  EXPECT_EQ(f[55], 11);
  EXPECT_EQ(f[56], 10);
  EXPECT_EQ(f[54 + 9], 0);
  EXPECT_EQ(f[54 + 12], 3);
}

TEST(ResourceScript, HoldsBothDialogsAndBitmaps) {
  const std::string rc = res::resourceScriptText();
  for (const char* l : {"BANNER BITMAP \"banner.bmp\"", "COLOURKEY BITMAP \"colourkey.bmp\"",
                        "CONFIGURE DIALOG 0, 0, 324, 398", "ABOUT DIALOG 0, 0, 324, 295", "FONT 6, \"MS Sans Serif\"",
                        "FONT 8, \"MS Sans Serif\"", "CAPTION \"Morvek Tessaron Settings\"",
                        "CONTROL \"        Tessaron Green (High Quality DirectX)\", 1070, \"Button\", "
                        "BS_RADIOBUTTON | WS_TABSTOP, 72, 179, 167, 10",
                        "CONTROL \"\", 1074, \"Edit\", ES_LEFT | WS_BORDER | ES_AUTOHSCROLL | WS_GROUP | WS_TABSTOP, "
                        "105, 251, 142, 14",
                        "CONTROL \"50i/50p\", 1077, \"Button\", BS_AUTORADIOBUTTON | WS_TABSTOP, 190, 272, 41, 10",
                        "CONTROL \"Supress Recomp\", 1084, \"Button\", BS_AUTOCHECKBOX | WS_TABSTOP, 225, 307, 75, 10",
                        "CONTROL \"OK\", 1, \"Button\", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 131, 245, 58, 14",
                        "CONTROL \"Output Folder\", -1, \"Static\", SS_LEFT, 21, 253, 67, 12",
                        "CONTROL \"Morvek Tessaron Codec\\nVersion 3.01\", -1, \"Static\", SS_CENTER, 91, 370, 139, 19",
                        "CONTROL \"Visual Fidelity on Playback\", -1, \"Button\", BS_GROUPBOX, 11, 150, 300, 79",
                        "CONTROL \"COLOURKEY\", -1, \"Static\", SS_BITMAP | SS_REALSIZECONTROL, 31, 162, 27, 62"})
    EXPECT_NE(rc.find(l), std::string::npos) << l;
  size_t controls = 0;
  for (const auto& l : lines(rc)) controls += l.rfind("    ", 0) == 0;
  EXPECT_EQ(controls, res::findDialogTemplate("CONFIGURE")->controlCount + res::findDialogTemplate("ABOUT")->controlCount);
}

TEST(Templates, AboutTextNamesProductVersionAndHelp) {
  const res::DialogTemplate* t = res::findDialogTemplate("ABOUT");
  ASSERT_NE(t, nullptr);
  const std::string text = t->controls[1].text;
  EXPECT_NE(text.find("Morvek Tessaron Codec"), std::string::npos);
  EXPECT_NE(text.find(res::kProductVersion), std::string::npos);
  EXPECT_NE(text.find(res::kHelpAddress), std::string::npos);
  EXPECT_EQ(res::findDialogTemplate("OTHER"), nullptr);
}

}  // namespace
