// The dialog manager on Windows: the system's dialog manager runs the template
// of the same name from the library's resources (tessaron.rc, written at build
// time from src/resources, bitmaps included).  The procedure keeps working on
// the manager's control states; they are read from the window before each
// message and written back after it.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>
#include <vector>

#include "platform/dialog_form.h"
#include "platform/platform.h"

namespace tsr::platform {
namespace {

using K = DialogControlKind;

class Win32Session : public DialogSession {
 public:
  int messageBox(DialogWindow*, const char* text, const char* caption, uint32_t style) override {
    return platform::messageBox(text, caption, style);
  }
  // The file-open dialog works on a copy: when the chosen path does not fit,
  // GetOpenFileNameA fails and writes the size it needs into the buffer, which
  // must keep its initial text then, as after a cancel.
  bool openFile(DialogWindow*, char* buffer, size_t size) override {
    std::vector<char> name(buffer, buffer + size);
    name.back() = 0;
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = DWORD(size);
    if (!GetOpenFileNameA(&ofn)) return false;
    std::memcpy(buffer, name.data(), size);
    return true;
  }
  void showHelp(DialogWindow*, const std::string& path) override { showSystemHelp(path); }
};

struct Context {
  DialogWindow* d = nullptr;
  intptr_t param = 0;
  HWND hwnd = nullptr;
  bool writing = false;  // the states are being written to the window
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

// Writing a text makes the edit box notify the dialog at once; that
// notification is not the user's, and reading the controls then would take
// the states not yet written back for the user's.
void writeControls(Context& c) {
  c.writing = true;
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
  c.writing = false;
}

INT_PTR CALLBACK systemProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Context* c = reinterpret_cast<Context*>(GetWindowLongPtrA(h, DWLP_USER));
  if (message == WM_INITDIALOG) {
    c = reinterpret_cast<Context*>(lParam);
    SetWindowLongPtrA(h, DWLP_USER, lParam);
    c->hwnd = h;
    readControls(*c);
    INT_PTR r = c->d->send(kDialogInit, 0, c->param);
    writeControls(*c);
    if (c->d->ended) EndDialog(h, c->d->result);
    return r;
  }
  if (!c || c->writing) return FALSE;
  uint32_t ours;
  if (message == WM_COMMAND) ours = kDialogCommand;
  else if (message == WM_CLOSE) ours = kDialogClose;
  else if (message == WM_HELP) ours = kDialogHelp;
  else return FALSE;
  readControls(*c);
  INT_PTR r = c->d->send(ours, ours == kDialogCommand ? uintptr_t(wParam) : 0, ours == kDialogCommand ? lParam : 0);
  if (ours == kDialogHelp) r = TRUE;  // handled: the help is not asked of the owner too
  if (c->d->ended) {
    EndDialog(h, c->d->result);
  } else {
    writeControls(*c);
  }
  return r;
}

}  // namespace

static HMODULE codecModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&codecModule), &module);
  return module;
}

std::string codecFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(codecModule(), path, MAX_PATH);
  std::string folder(path, n < MAX_PATH ? n : 0);
  const size_t cut = folder.find_last_of("\\/");
  folder.erase(cut == std::string::npos ? 0 : cut + 1);
  return folder;
}

// The viewer the system has for text files, else Notepad (a system whose text
// files have lost their association still has it); a box names the file when
// neither opens it.
void showSystemHelp(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    platform::messageBox(("The help file is missing: " + path).c_str(), "Tessaron Codec", MB_OK | MB_ICONWARNING);
    return;
  }
  // ShellExecute reports success with a value above 32.
  if (reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32)
    return;
  const std::string quoted = "\"" + path + "\"";
  if (reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL)) > 32)
    return;
  platform::messageBox(("The help file could not be opened: " + path).c_str(), "Tessaron Codec", MB_OK | MB_ICONWARNING);
}

bool showSystemDialog(DialogWindow& d, intptr_t ownerWindow, intptr_t param) {
  // The resources are in the module that holds this code (the codec's DLL).
  HMODULE module = codecModule();
  Win32Session session;
  Context c;
  c.d = &d;
  c.param = param;
  d.session = &session;
  INT_PTR r = DialogBoxParamA(module, d.layout->name.c_str(), reinterpret_cast<HWND>(ownerWindow), systemProc,
                              reinterpret_cast<LPARAM>(&c));
  d.session = nullptr;
  if (r == -1) return false;
  d.ended = true;
  d.result = r;
  return true;
}

}  // namespace tsr::platform
