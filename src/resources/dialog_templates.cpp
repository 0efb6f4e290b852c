// The dialog templates "CONFIGURE" and "ABOUT".  Positions are dialog units
// (x, y, width, height); the eight leading blanks of the fidelity captions leave
// room for the colour key drawn at their left.  Blue's choice and "Burn in
// Source File" are wider than their texts need in the system's 6-point font
// plus the button's mark, with room to spare for fonts a little wider.
#include <cstring>

#include "resources/resources.h"

namespace tsr::resources {
namespace {
using K = ControlKind;
// Local short name that keeps the table rows below on one line.
constexpr uint32_t kTab = kTabStop;

constexpr ControlTemplate kConfigureControls[] = {
    {kNoId, K::Bitmap, kBannerBitmap, 11, 9, 300, 136, 0},
    {kNoId, K::GroupBox, "Visual Fidelity on Playback", 11, 150, 300, 79, 0},
    {kNoId, K::Bitmap, kColourKeyBitmap, 31, 162, 27, 62, 0},
    {1067, K::RadioButton, "        Tessaron Blue (Max Quality, not Real Time)", 72, 164, 228, 10,
     kGroup | kTab},
    {1070, K::RadioButton, "        Tessaron Green (High Quality DirectX)", 72, 179, 167, 10, kTab},
    {1068, K::RadioButton, "        Tessaron Yellow (One-Half Resolution)", 72, 195, 168, 10, kTab},
    {1069, K::RadioButton, "        Tessaron Red (Low Res Proxy)", 72, 211, 157, 10, kTab},
    {kNoId, K::GroupBox, "Compression (Output) Settings", 11, 236, 300, 49, 0},
    {kNoId, K::Label, "Output Folder", 21, 253, 67, 12, 0},
    {1074, K::Edit, "", 105, 251, 142, 14, kGroup | kTab | kBorder | kAutoHScroll},
    {1075, K::PushButton, "Browse", 260, 252, 41, 14, kTab},
    {kNoId, K::Label, "Default System", 21, 270, 92, 13, 0},
    {1076, K::AutoRadioButton, "60i/60p", 122, 272, 38, 10, kGroup | kTab},
    {1077, K::AutoRadioButton, "50i/50p", 190, 272, 41, 10, kTab},
    {kNoId, K::GroupBox, "Advanced Options  (help: F1, tessaron-help.txt)", 11, 290, 300, 70, 0},
    {1078, K::AutoCheckBox, "Make self-contained AVI", 19, 307, 105, 10, kGroup | kTab},
    {1079, K::AutoCheckBox, "Native Frame Size", 126, 307, 79, 10, kTab},
    {1084, K::AutoCheckBox, "Supress Recomp", 225, 307, 75, 10, kTab},
    {1080, K::AutoCheckBox, "Mark Red/Yellow/Green", 19, 323, 96, 10, kTab},
    {1081, K::AutoCheckBox, "Rotate Image 180", 126, 323, 82, 10, kTab},
    {1085, K::AutoCheckBox, "Fast Render", 225, 323, 65, 10, kTab},
    {1082, K::AutoCheckBox, "Burn in Timecode", 19, 339, 100, 10, kTab},
    {1083, K::AutoCheckBox, "Burn in Source File", 126, 339, 96, 10, kTab},
    {1086, K::AutoCheckBox, "Auto Quality", 225, 339, 65, 10, kTab},
    {1, K::DefPushButton, "OK", 25, 372, 58, 14, kGroup | kTab},
    {kNoId, K::CentredLabel, "Morvek Tessaron Codec\nVersion 3.01", 91, 370, 139, 19, 0},
    {2, K::PushButton, "Cancel", 239, 372, 58, 14, kTab},
};

constexpr ControlTemplate kAboutControls[] = {
    {kNoId, K::Bitmap, kBannerBitmap, 11, 9, 300, 136, 0},
    {kNoId, K::CentredLabel,
     "Morvek Tessaron Codec\nVersion 3.01\n\nDVCPRO HD for Video for Windows\n\n"
     "Help: F1, or tessaron-help.txt beside the codec",
     50, 150, 223, 69, 0},
    {1, K::DefPushButton, "OK", 131, 245, 58, 14, kGroup | kTab},
};

// The count comes from the array itself, so rows can be added without touching this. Dialog units
// scale with the font, so at 6 points this form comes out smaller on screen than its units would
// at the 8 points of kAbout.
constexpr DialogTemplate kConfigure = {
    "CONFIGURE", 324, 398, "Morvek Tessaron Settings", "MS Sans Serif", 6,
    kConfigureControls, sizeof kConfigureControls / sizeof kConfigureControls[0]};
constexpr DialogTemplate kAbout = {
    "ABOUT", 324, 295, "Morvek Tessaron Settings", "MS Sans Serif", 8,
    kAboutControls, sizeof kAboutControls / sizeof kAboutControls[0]};
}  // namespace

// The match is exact and case-sensitive. The result points at constant data that lives as long as
// the program, so callers must not free it. makeLayout() and resourceScriptText() use the result
// directly, so the names they pass must stay in step with the two templates.
const DialogTemplate* findDialogTemplate(const char* name) {
  if (!name) return nullptr;
  if (!std::strcmp(name, kConfigure.name)) return &kConfigure;
  if (!std::strcmp(name, kAbout.name)) return &kAbout;
  return nullptr;
}

}  // namespace tsr::resources
