// Writes the dialog templates and bitmap references as a Windows resource
// script, so the Windows build shows the same dialogs the Linux forms are laid
// out from.
#include <cctype>

#include "resources/resources.h"

namespace tsr::res {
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

std::string extraStyle(const ControlTemplate& c) {
  std::string s;
  auto add = [&](const char* f) { s += s.empty() ? std::string(", ") + f : std::string(" | ") + f; };
  if (c.style & kGroup) add("WS_GROUP");
  if ((c.style & kTabStop) && c.kind != ControlKind::Edit) add("WS_TABSTOP");
  if (c.kind == ControlKind::Edit && (c.style & kAutoHScroll)) add("ES_AUTOHSCROLL");
  return s;
}

std::string controlLine(const ControlTemplate& c) {
  const std::string id = std::to_string(c.id);
  switch (c.kind) {
    case ControlKind::Bitmap:
      return "CONTROL " + quoted(c.text) + ", " + id + ", \"Static\", SS_BITMAP, " + rect(c);
    case ControlKind::GroupBox: return "GROUPBOX " + quoted(c.text) + ", " + id + ", " + rect(c);
    case ControlKind::Label: return "LTEXT " + quoted(c.text) + ", " + id + ", " + rect(c);
    case ControlKind::CentredLabel: return "CTEXT " + quoted(c.text) + ", " + id + ", " + rect(c);
    case ControlKind::Edit: return "EDITTEXT " + id + ", " + rect(c) + extraStyle(c);
    case ControlKind::PushButton:
      return "PUSHBUTTON " + quoted(c.text) + ", " + id + ", " + rect(c) + extraStyle(c);
    case ControlKind::DefPushButton:
      return "DEFPUSHBUTTON " + quoted(c.text) + ", " + id + ", " + rect(c) + extraStyle(c);
    case ControlKind::RadioButton:
      return "RADIOBUTTON " + quoted(c.text) + ", " + id + ", " + rect(c) + extraStyle(c);
    case ControlKind::AutoRadioButton:
      return "AUTORADIOBUTTON " + quoted(c.text) + ", " + id + ", " + rect(c) + extraStyle(c);
    case ControlKind::AutoCheckBox:
      return "AUTOCHECKBOX " + quoted(c.text) + ", " + id + ", " + rect(c) + extraStyle(c);
  }
  return std::string();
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

}  // namespace tsr::res
