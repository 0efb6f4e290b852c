// The dialog templates, their bitmaps and the forms laid out from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "driver/dialog_screen.h"
#include "platform/dialog.h"
#include "platform/dialog_form.h"
#include "resources/resources.h"
#include "settings/dialogs.h"

namespace {

using namespace tsr;
namespace pf = tsr::platform;

// Runs one dialog under a script that dumps the form and then presses button 2, and returns the
// dumped rows without their leading "| ". Any name other than ABOUT opens the configuration
// dialog; settingsText is used only there, and an empty one leaves the settings at their defaults.
std::vector<std::string> dumpOf(const char* dialog, const std::string& settingsText = "") {
  pf::setDialogScript("dump; click 2; close");
  if (!std::strcmp(dialog, "ABOUT")) {
    settings::runAboutDialog(0);
  } else {
    settings::CodecSettings s;
    if (!settingsText.empty()) settings::applySettingsText(s, settingsText);
    settings::runConfigurationDialog(0, s);
  }
  pf::clearDialogScript();
  std::vector<std::string> rows;
  // The log is read after the script has been cleared, so clearing must leave the log of the last
  // session in place.
  for (const auto& l : pf::dialogSessionLog())
    if (l.rfind("| ", 0) == 0) rows.push_back(l.substr(2));
  return rows;
}

// Splits at line feeds; a line feed at the very end adds no empty last element.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The parameter is the dialog's name, used for the template, the layout and the dump alike.
class Form : public ::testing::TestWithParam<const char*> {};

// Every text of the template is drawn whole, once, with a blank between it and
// the next control of its row, and every control's cells lie inside the frame
// without two of them sharing a cell.
TEST_P(Form, DrawsEveryTextWholeAndKeepsControlsApart) {
  const resources::DialogTemplate* t = resources::findDialogTemplate(GetParam());
  // Stops the test here, because t is dereferenced for the caption and the controls below.
  ASSERT_NE(t, nullptr);
  const auto rows = dumpOf(GetParam());
  ASSERT_FALSE(rows.empty());
  std::string all;
  for (const auto& r : rows) all += r + "\n";
  EXPECT_NE(all.find(t->caption), std::string::npos);
  // The default settings: Yellow and 60i/60p.
  const std::set<int> checked = !std::strcmp(GetParam(), "ABOUT") ? std::set<int>{} : std::set<int>{1068, 1076};
  // An empty list means the form is right. The ids in checked are the controls expected to show a
  // mark; the about dialog expects none.
  const auto faults = tsrtest::formFaults(rows, *t, checked);
  EXPECT_TRUE(faults.empty()) << tsrtest::joined(faults) << all;

  const pf::DialogLayout& layout = tsr::settings::dialogLayout(GetParam());
  const std::vector<pf::CellRect> cells = pf::drawnCells(layout);
  // The rectangles and the template's controls are matched by index below, so both must have the
  // same count and order.
  ASSERT_EQ(cells.size(), t->controlCount);
  for (size_t i = 0; i < cells.size(); ++i) {
    const pf::CellRect& r = cells[i];
    // Column 0 belongs to the frame, and so does the last one: in rows 80 wide, r.col + r.cols may
    // reach 79, which puts the control's last cell in column 78.
    EXPECT_GE(r.col, 1) << t->controls[i].text;
    EXPECT_LE(r.col + r.cols, int(rows[0].size()) - 1) << t->controls[i].text;  // inside the frame
    // The extra 1 leaves one more row free than the column check does: in a dump of 52 rows, r.row
    // + r.rows may be at most 50.
    EXPECT_LE(r.row + r.rows + 1, int(rows.size()) - 1) << t->controls[i].text;
    // Group boxes enclose other controls, so they overlap them by design and are left out of the
    // pair check on both sides. Their place inside the frame has been checked above.
    if (t->controls[i].kind == resources::ControlKind::GroupBox) continue;
    for (size_t j = 0; j < i; ++j) {
      const pf::CellRect& o = cells[j];
      if (t->controls[j].kind == resources::ControlKind::GroupBox) continue;
      // Rectangles that only touch count as apart: a control at column 4 with 6 columns ends
      // before column 10, where the next one may start.
      const bool apart = r.row + r.rows <= o.row || o.row + o.rows <= r.row || r.col + r.cols <= o.col ||
                         o.col + o.cols <= r.col;
      EXPECT_TRUE(apart) << t->controls[i].text << " / " << t->controls[j].text;
    }
  }
}

// The check marks follow the record.
TEST(FormMarks, ShowTheSettings) {
  // After the leading 4 come fifteen flags in the order blue, green, yellow, red, 60, 50 and so
  // on, then the folder. The ones are at red, 50, self-contained, mark fidelity, burn timecode,
  // suppress recompression and auto quality, which gives the ids 1069, 1077, 1078, 1080, 1082,
  // 1084 and 1086 expected below.
  const auto rows = dumpOf("CONFIGURE", "4 0 0 0 1 0 1 1 0 1 0 1 0 1 0 1 c:\\shown");
  const auto faults =
      tsrtest::formFaults(rows, *resources::findDialogTemplate("CONFIGURE"), {1069, 1077, 1078, 1080, 1082, 1084, 1086});
  EXPECT_TRUE(faults.empty()) << tsrtest::joined(faults) << tsrtest::joined(rows);
}

// A screen shorter than the form: empty rows go first, then picture rows, and
// no row that holds a control or a frame's edge; the form's texts all stay.
TEST(FormFit, ShortScreensKeepEveryControl) {
  pf::DialogWindow d;
  const pf::DialogLayout& layout = tsr::settings::dialogLayout("CONFIGURE");
  // The window procedure answers 0 to everything and no settings record is involved, so the form
  // is drawn straight from its layout with no button marked.
  pf::initDialogWindow(d, layout, [](pf::DialogWindow*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  pf::RenderStyle st;
  // The half-block character looked for at the end of this test lies outside ASCII, so the form is
  // drawn with UTF-8 on.
  st.utf8 = true;
  st.colour = true;
  const pf::Grid full = pf::renderForm(d, st);
  // The cases below are worked out from this height; a layout with another row count needs new
  // numbers there.
  ASSERT_EQ(full.rows, 52);
  const struct {
    int rows;
    size_t kept;        // rows of the result
    int bannerRows;     // rows of the banner shown
  } kCases[] = {{60, 52, 17}, {52, 52, 17}, {23, 23, 3}, {19, 19, 0}, {12, 19, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rows);
    const std::vector<int> keep = pf::rowsToKeep(full, c.rows);
    EXPECT_EQ(keep.size(), c.kept);
    // The kept indices must ascend, or keepRows would put the form's rows out of order.
    EXPECT_TRUE(std::is_sorted(keep.begin(), keep.end()));
    const pf::Grid shown = pf::keepRows(full, keep);
    const std::vector<std::string> lines = shown.lines();
    // No control is expected to be marked, since this window never received any settings.
    const auto faults = tsrtest::formFaults(lines, *resources::findDialogTemplate("CONFIGURE"), {});
    EXPECT_TRUE(faults.empty()) << tsrtest::joined(faults) << tsrtest::joined(lines);
    int bannerRows = 0;
    for (int r = 0; r < shown.rows; ++r) {
      int pictured = 0;
      for (int col = 0; col < shown.cols; ++col) pictured += shown.cells[size_t(r * shown.cols + col)].picture;
      // The colour key also consists of picture cells but is only a few columns wide, so the limit
      // of 70 counts banner rows and leaves the key's rows out.
      bannerRows += pictured > 70;
    }
    EXPECT_EQ(bannerRows, c.bannerRows);
    // The colour key stays level with the fidelity choices.
    for (const char* choice : {"Tessaron Blue", "Tessaron Green", "Tessaron Yellow", "Tessaron Red"})
      for (const auto& l : lines)
        if (l.find(choice) != std::string::npos) {
          // Dropping a row of the key while its button's row stays would break the match between
          // colour and choice, so the half-block must still be on the button's own line.
          EXPECT_NE(l.find("\u2580"), std::string::npos) << l;
        }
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
      // The first parenthesis in the row has to be the radio button's mark, ahead of the text; one
      // inside the choice's own text comes after it. A row without any gives npos and fails.
      EXPECT_LT(r.find("("), at);
    }
    EXPECT_TRUE(found) << choice;
  }
}

TEST(Bitmaps, SizesAndColourKey) {
  const resources::Picture banner = resources::bitmapPicture(resources::kBannerBitmap);
  EXPECT_EQ(banner.width, 400);
  EXPECT_EQ(banner.height, 300);
  const resources::Picture key = resources::bitmapPicture(resources::kColourKeyBitmap);
  ASSERT_EQ(key.width, 40);
  ASSERT_EQ(key.height, 100);
  auto px = [&](int y) {
    // Takes the pixel in the middle column of row y. Rows are 40 pixels of 3 bytes, counted from
    // the top: y = 35 starts at byte 35 * 120 + 60 = 4260.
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
  // An unknown bitmap name gives a picture without pixels.
  EXPECT_TRUE(resources::bitmapPicture("NONE").rgb.empty());
}

TEST(Bitmaps, BmpFileIs24BitBottomUp) {
  resources::Picture p;
  p.width = 3;
  p.height = 2;
  // Every byte differs, so a swapped row, pixel or colour channel shows up in the checks below.
  // The top row is 1 to 9, the bottom row 10 to 18.
  p.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const auto f = resources::bmpFileBytes(p);
  ASSERT_EQ(f.size(), 54u + 2 * 12);  // rows padded to 4 bytes
  // Reads a little-endian 32-bit field. The top byte is widened before its shift, because a value
  // of 128 or more shifted by 24 would not fit a signed int.
  auto u32 = [&](size_t o) { return uint32_t(f[o]) | f[o + 1] << 8 | f[o + 2] << 16 | uint32_t(f[o + 3]) << 24; };
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(u32(2), f.size());
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(18), 3u);
  // The height is positive, which in a BMP means that the rows are stored from the bottom up.
  EXPECT_EQ(u32(22), 2u);
  EXPECT_EQ(f[28], 24);
  // The first stored row is the bottom one, in B G R order.
  EXPECT_EQ(f[54], 12);
  EXPECT_EQ(f[55], 11);
  EXPECT_EQ(f[56], 10);
  // The 9 colour bytes of a row are followed by 3 zero bytes of padding; this is the first of
  // them.
  EXPECT_EQ(f[54 + 9], 0);
  // The top row starts 12 bytes after the bottom one, with its first pixel 1, 2, 3 stored as 3, 2,
  // 1.
  EXPECT_EQ(f[54 + 12], 3);
}

TEST(ResourceScript, HoldsBothDialogsAndBitmaps) {
  const std::string rc = resources::resourceScriptText();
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
  // Every control takes exactly one line indented by four blanks. A line break inside a text is
  // written as a backslash and an n, so it does not split the control's line and upset the count.
  size_t controls = 0;
  for (const auto& l : lines(rc)) controls += l.rfind("    ", 0) == 0;
  EXPECT_EQ(controls, resources::findDialogTemplate("CONFIGURE")->controlCount + resources::findDialogTemplate("ABOUT")->controlCount);
}

TEST(Templates, AboutTextNamesProductVersionAndHelp) {
  const resources::DialogTemplate* t = resources::findDialogTemplate("ABOUT");
  ASSERT_NE(t, nullptr);
  // Relies on the order of the template: the text with product, version and help file is the
  // second control of the about dialog.
  const std::string text = t->controls[1].text;
  EXPECT_NE(text.find("Morvek Tessaron Codec"), std::string::npos);
  EXPECT_NE(text.find(resources::kProductVersion), std::string::npos);
  EXPECT_NE(text.find(resources::kHelpFile), std::string::npos);
  EXPECT_EQ(resources::findDialogTemplate("OTHER"), nullptr);
}

}  // namespace
