// The dialog manager on Windows: the dialog template becomes an in-memory
// DLGTEMPLATE run by the system's dialog manager.  The procedure keeps working
// on the manager's control states; they are read from the window before each
// message and written back after it.
#include <windows.h>
#include <commdlg.h>

#include <cstring>

#include "platform/dialog_form.h"

namespace tsr::platform {
namespace {

using K = DialogControlKind;

void align4(std::vector<uint8_t>& v) {
  while (v.size() % 4) v.push_back(0);
}
void word(std::vector<uint8_t>& v, uint16_t w) {
  v.push_back(uint8_t(w));
  v.push_back(uint8_t(w >> 8));
}
void dword(std::vector<uint8_t>& v, uint32_t d) {
  word(v, uint16_t(d));
  word(v, uint16_t(d >> 16));
}
void wide(std::vector<uint8_t>& v, const std::string& s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::vector<wchar_t> w(size_t(n > 0 ? n : 1), 0);
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
  for (wchar_t c : w) word(v, uint16_t(c));
}

uint32_t styleOf(const DialogControl& c, uint16_t& cls) {
  uint32_t s = WS_CHILD | WS_VISIBLE;
  if (c.group) s |= WS_GROUP;
  if (c.tabStop) s |= WS_TABSTOP;
  cls = 0x0080;  // Button
  switch (c.kind) {
    case K::Bitmap: cls = 0x0082; return s | SS_BITMAP | SS_REALSIZECONTROL;
    case K::GroupBox: return s | BS_GROUPBOX;
    case K::Label: cls = 0x0082; return s | SS_LEFT;
    case K::CentredLabel: cls = 0x0082; return s | SS_CENTER;
    case K::Edit: cls = 0x0081; return s | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER;
    case K::PushButton: return s | BS_PUSHBUTTON;
    case K::DefPushButton: return s | BS_DEFPUSHBUTTON;
    case K::RadioButton: return s | BS_RADIOBUTTON;
    case K::AutoRadioButton: return s | BS_AUTORADIOBUTTON;
    case K::AutoCheckBox: return s | BS_AUTOCHECKBOX;
  }
  return s;
}

std::vector<uint8_t> dialogTemplate(const DialogLayout& l) {
  std::vector<uint8_t> v;
  dword(v, DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  dword(v, 0);
  word(v, uint16_t(l.controls.size()));
  word(v, 0), word(v, 0), word(v, uint16_t(l.width)), word(v, uint16_t(l.height));
  word(v, 0);  // no menu
  word(v, 0);  // the dialog class
  wide(v, l.caption);
  word(v, uint16_t(l.pointSize));
  wide(v, l.fontName);
  for (const auto& c : l.controls) {
    align4(v);
    uint16_t cls;
    dword(v, styleOf(c, cls));
    dword(v, 0);
    word(v, uint16_t(c.x)), word(v, uint16_t(c.y)), word(v, uint16_t(c.width)), word(v, uint16_t(c.height));
    word(v, uint16_t(c.id));
    word(v, 0xFFFF), word(v, cls);
    wide(v, c.kind == K::Bitmap ? std::string() : c.text);
    word(v, 0);
  }
  return v;
}

HBITMAP pictureBitmap(const DialogPicture& p) {
  if (p.width <= 0 || p.height <= 0) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  bi.bmiHeader.biHeight = -p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!h || !bits) return h;
  const int stride = (p.width * 3 + 3) & ~3;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* s = &p.rgb[(size_t(y) * p.width + x) * 3];
      uint8_t* d = static_cast<uint8_t*>(bits) + size_t(y) * stride + x * 3;
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  return h;
}

class Win32Session : public DialogSession {
 public:
  int messageBox(DialogWindow*, const char* text, const char* caption, uint32_t style) override {
    return MessageBoxA(nullptr, text, caption, style);
  }
  bool openFile(DialogWindow*, char* buffer, size_t size) override {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = DWORD(size);
    return GetOpenFileNameA(&ofn) != FALSE;
  }
};

struct Context {
  DialogWindow* d = nullptr;
  intptr_t param = 0;
  HWND hwnd = nullptr;
  std::vector<HBITMAP> bitmaps;
};

void readControls(Context& c) {
  for (auto& s : c.d->controls) {
    const int id = s.control->id;
    if (id < 0) continue;
    if (s.control->kind == K::Edit) {
      char buf[1024];
      GetDlgItemTextA(c.hwnd, id, buf, sizeof buf);
      s.text = buf;
    } else if (isButton(s.control->kind)) {
      s.checked = IsDlgButtonChecked(c.hwnd, id) == BST_CHECKED;
    }
  }
}

void writeControls(Context& c) {
  for (auto& s : c.d->controls) {
    const int id = s.control->id;
    if (id < 0) continue;
    if (s.control->kind == K::Edit) {
      char buf[1024];
      GetDlgItemTextA(c.hwnd, id, buf, sizeof buf);
      if (s.text != buf) SetDlgItemTextA(c.hwnd, id, s.text.c_str());
    } else if (s.control->kind == K::RadioButton || s.control->kind == K::AutoRadioButton ||
               s.control->kind == K::AutoCheckBox) {
      CheckDlgButton(c.hwnd, id, s.checked ? BST_CHECKED : BST_UNCHECKED);
    }
  }
}

INT_PTR CALLBACK systemProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Context* c = reinterpret_cast<Context*>(GetWindowLongPtrA(h, DWLP_USER));
  if (message == WM_INITDIALOG) {
    c = reinterpret_cast<Context*>(lParam);
    SetWindowLongPtrA(h, DWLP_USER, lParam);
    c->hwnd = h;
    for (size_t i = 0; i < c->d->controls.size(); ++i) {
      const DialogControl& dc = *c->d->controls[i].control;
      if (dc.kind != K::Bitmap) continue;
      HBITMAP b = pictureBitmap(dc.picture);
      c->bitmaps.push_back(b);
      HWND item = GetWindow(h, GW_CHILD);
      for (size_t k = 0; item && k < i; ++k) item = GetWindow(item, GW_HWNDNEXT);
      if (item && b) SendMessageA(item, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b));
    }
    readControls(*c);
    INT_PTR r = c->d->send(kDialogInit, 0, c->param);
    writeControls(*c);
    if (c->d->ended) EndDialog(h, c->d->result);
    return r;
  }
  if (!c) return FALSE;
  uint32_t ours;
  if (message == WM_COMMAND) ours = kDialogCommand;
  else if (message == WM_CLOSE) ours = kDialogClose;
  else return FALSE;
  readControls(*c);
  INT_PTR r = c->d->send(ours, ours == kDialogCommand ? uintptr_t(wParam) : 0, ours == kDialogCommand ? lParam : 0);
  if (c->d->ended) {
    EndDialog(h, c->d->result);
  } else {
    writeControls(*c);
  }
  return r;
}

}  // namespace

bool showSystemDialog(DialogWindow& d, intptr_t ownerWindow, intptr_t param) {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&showSystemDialog), &module);
  std::vector<uint8_t> t = dialogTemplate(*d.layout);
  Win32Session session;
  Context c;
  c.d = &d;
  c.param = param;
  d.session = &session;
  INT_PTR r = DialogBoxIndirectParamA(module, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()),
                                      reinterpret_cast<HWND>(ownerWindow), systemProc, reinterpret_cast<LPARAM>(&c));
  d.session = nullptr;
  for (HBITMAP b : c.bitmaps)
    if (b) DeleteObject(b);
  if (r == -1) return false;
  d.ended = true;
  d.result = r;
  return true;
}

}  // namespace tsr::platform
