// Writes the dialog templates and bitmap references as a Windows resource
// script, so the Windows build shows the same dialogs the Linux forms are laid
// out from.
#include <cctype>

#include "resources/resources.h"

namespace tsr::resources {
namespace {

std::string quoted(const char* s) {
  std::string q = "\"";
  for (; *s; ++s) {
    if (*s == '"') q += "\"\"";
    else if (*s == '\n') q += "\\n";
    else if (*s == '\\') q += "\\\\";
    else q += *s;
  }
  return q + "\"";
}

std::string lower(const char* s) {
  std::string t;
  for (; *s; ++s) t += char(std::tolower(static_cast<unsigned char>(*s)));
  return t;
}

std::string rect(const ControlTemplate& c) {
  return std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.width) + ", " +
         std::to_string(c.height);
}

// The window class and style bits of a control, as the system's dialog
// manager creates it (WS_CHILD and WS_VISIBLE come with every CONTROL line).
struct ClassStyle {
  const char* windowClass;
  std::string style;
};

ClassStyle classStyle(const ControlTemplate& c) {
  ClassStyle cs{"Button", ""};
  switch (c.kind) {
    case ControlKind::Bitmap: cs = {"Static", "SS_BITMAP | SS_REALSIZECONTROL"}; break;
    case ControlKind::GroupBox: cs.style = "BS_GROUPBOX"; break;
    case ControlKind::Label: cs = {"Static", "SS_LEFT"}; break;
    case ControlKind::CentredLabel: cs = {"Static", "SS_CENTER"}; break;
    case ControlKind::Edit: cs = {"Edit", "ES_LEFT"}; break;
    case ControlKind::PushButton: cs.style = "BS_PUSHBUTTON"; break;
    case ControlKind::DefPushButton: cs.style = "BS_DEFPUSHBUTTON"; break;
    case ControlKind::RadioButton: cs.style = "BS_RADIOBUTTON"; break;
    case ControlKind::AutoRadioButton: cs.style = "BS_AUTORADIOBUTTON"; break;
    case ControlKind::AutoCheckBox: cs.style = "BS_AUTOCHECKBOX"; break;
  }
  if (c.style & kBorder) cs.style += " | WS_BORDER";
  if (c.kind == ControlKind::Edit && (c.style & kAutoHScroll)) cs.style += " | ES_AUTOHSCROLL";
  if (c.style & kGroup) cs.style += " | WS_GROUP";
  if (c.style & kTabStop) cs.style += " | WS_TABSTOP";
  return cs;
}

// Every control as a CONTROL line, so that it carries exactly the styles of its
// template (the short forms such as LTEXT add styles of their own).  A
// picture's text names its bitmap resource.
std::string controlLine(const ControlTemplate& c) {
  const ClassStyle cs = classStyle(c);
  return "CONTROL " + quoted(c.text) + ", " + std::to_string(c.id) + ", \"" + cs.windowClass + "\", " + cs.style +
         ", " + rect(c);
}

}  // namespace

std::string resourceScriptText() {
  std::string s = "// Tessaron codec resources (generated from src/resources).\n#include <windows.h>\n\n";
  for (const char* b : {kBannerBitmap, kColourKeyBitmap})
    s += std::string(b) + " BITMAP \"" + lower(b) + ".bmp\"\n";
  for (const char* name : {"CONFIGURE", "ABOUT"}) {
    const DialogTemplate* t = findDialogTemplate(name);
    s += "\n" + std::string(t->name) + " DIALOG 0, 0, " + std::to_string(t->width) + ", " +
         std::to_string(t->height) + "\nSTYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU\nCAPTION " +
         quoted(t->caption) + "\nFONT " + std::to_string(t->pointSize) + ", " + quoted(t->fontName) +
         "\nBEGIN\n";
    for (size_t i = 0; i < t->controlCount; ++i) s += "    " + controlLine(t->controls[i]) + "\n";
    s += "END\n";
  }
  return s;
}

}  // namespace tsr::resources
