// Tessaron resources: the dialog templates "CONFIGURE" and "ABOUT" and their two
// bitmaps, held as plain data.  This is the one source of truth: the platform's
// dialog manager lays its forms out from these tables, and resourceScriptText()
// writes the same templates as a Windows resource script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsr::resources {

inline constexpr const char* kProductName = "Morvek Tessaron Codec";
inline constexpr const char* kProductVersion = "3.01";
// The help file, installed beside the codec; F1 in either dialog opens it.
inline constexpr const char* kHelpFile = "tessaron-help.txt";

enum class ControlKind : uint8_t {
  Bitmap,           // static picture; text names the bitmap resource
  GroupBox,
  Label,            // left-aligned static text
  CentredLabel,     // centred static text, may hold several lines ('\n')
  Edit,             // single-line edit box
  PushButton,
  DefPushButton,    // the default button (Enter)
  RadioButton,      // checked only by the dialog procedure
  AutoRadioButton,  // checks itself and clears the other automatic radios of its group
  AutoCheckBox,     // toggles itself
};

// Control style bits beyond the kind's own.
enum : uint32_t {
  kGroup = 1u << 0,       // starts a group (radio groups end at the next kGroup)
  kTabStop = 1u << 1,
  kBorder = 1u << 2,
  kAutoHScroll = 1u << 3,
};

inline constexpr int kNoId = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, width, height;  // dialog units
  uint32_t style;
};

struct DialogTemplate {
  const char* name;
  int width, height;  // dialog units
  const char* caption;
  const char* fontName;
  int pointSize;
  const ControlTemplate* controls;
  size_t controlCount;
};

// "CONFIGURE" or "ABOUT"; nullptr for any other name.
const DialogTemplate* findDialogTemplate(const char* name);

// ---- Bitmaps -----------------------------------------------------------
inline constexpr const char* kBannerBitmap = "BANNER";     // 400 x 300
inline constexpr const char* kColourKeyBitmap = "COLOURKEY";  // 40 x 100

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top-down rows, 3 bytes (R, G, B) per pixel
};
// Draws the named bitmap; an empty picture for an unknown name.
Picture bitmapPicture(const char* name);
// The picture as a 24-bit bottom-up BMP file.
std::vector<uint8_t> bmpFileBytes(const Picture& p);

// ---- Windows resource script --------------------------------------------
// The dialog templates and bitmap references as .rc text (bitmaps as
// "<name lower case>.bmp" beside the script).
std::string resourceScriptText();

}  // namespace tsr::resources
