// The configuration and about dialogs of the Windows codec, opened through the
// installable-compressor manager (ICConfigure, ICAbout) and worked by a robot
// on the dialog's own thread: a thread timer, which every modal loop of the
// thread dispatches, finds the codec's dialog, its message boxes and the
// file-open dialog among the thread's windows and acts on them one step at a
// time, as a user would.
//
// Scenario file (one command a line):
//   case NAME              starts a case in the result log
//   settings TEXT | -      stores "strSettings" (- removes the value)
//   mkdir PATH             creates a folder
//   configure SCRIPT       ICConfigure, the robot running SCRIPT
//   about SCRIPT           ICAbout, the robot running SCRIPT
//   owner                  the next dialog is asked for with a window of the
//                          host as its owner ("owner disabled" when the owner
//                          cannot be used while the dialog is open, "owner
//                          enabled again" after it)
// SCRIPT uses the actions of the codec's dialog scripts: click ID, notify ID
// CODE, type ID TEXT, close, answer N, folder DIR, file PATH, cancel-file, dump;
// key enter|escape|space|tab|f1, a key pressed where the focus is; window TEXT,
// which waits for a top-level window of any program whose caption holds TEXT,
// logs "window CAPTION" and "window-text LINE" (the first line of its edit box,
// the file a viewer shows), and closes it; and
// shot NAME, a picture of the screen taken from outside: the robot logs the
// dialog's place on the screen ("shot NAME X Y W H", the window, and "client X
// Y W H"), writes OUTDIR\NAME.request once the dialog is drawn, and waits
// until the taker has removed it.
// Each case logs what the robot did ("click 1069", "messagebox [CAPTION] TEXT",
// "file-open [INITIAL] -> PATH"), the dump of the dialog's controls ("units BX
// BY", then per control "control ID CLASS STYLE EXSTYLE X Y W H CHECKED TEXT" in
// pixels of the dialog's client area, "text W INK H" for the width its text
// takes in the control's font, with and without blanks at its ends, and its
// height, and "bitmap W H HASH" for pictures),
// then "stored TEXT" and "ok-pressed N" (the codec log's " OK button pressed"
// lines of the case).
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* kKey = "SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN";
const DWORD kTSRN = mmioFOURCC('T', 'S', 'R', 'N');
const char* kDialogCaption = "Morvek Tessaron Settings";
const char* kBoxCaption = "Tessaron Codec";
// A case that has not ended after this long has hung: the host gives up.
const ULONGLONG kCaseLimitMs = 30000;

FILE* gOut = nullptr;
std::string gOutDir;

void line(const std::string& s) {
  std::fprintf(gOut, "%s\n", s.c_str());
  std::fflush(gOut);
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string unquote(const std::string& s) {
  std::string t = trim(s);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return t;
}

std::string escaped(const std::string& s) {
  std::string e;
  for (char c : s) {
    if (c == '\n') e += "\\n";
    else if (c != '\r') e += c;
  }
  return e;
}

std::string windowText(HWND h) {
  char buf[512] = {};
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

// ---- Registry -----------------------------------------------------------
void storeSettings(const std::string& text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  if (text == "-")
    RegDeleteValueA(key, "strSettings");
  else
    RegSetValueExA(key, "strSettings", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
  RegCloseKey(key);
}

std::string storedSettings() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "(none)";
  char buf[1024] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG r = RegQueryValueExA(key, "strSettings", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? std::string(buf) : "(none)";
}

void storeLogFile(const std::string& path) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "strLogFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1));
  RegCloseKey(key);
}

std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// ---- The robot ------------------------------------------------------------
struct Action {
  std::string verb, text;
  int id = 0, code = 0;
};

std::vector<Action> parseScript(const std::string& script) {
  std::vector<Action> out;
  std::string cur;
  bool quoted = false;
  auto flush = [&] {
    std::string a = trim(cur);
    cur.clear();
    if (a.empty()) return;
    Action act;
    size_t sp = a.find_first_of(" \t");
    act.verb = a.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : trim(a.substr(sp));
    if (act.verb == "click" || act.verb == "notify" || act.verb == "type") {
      size_t e = rest.find_first_of(" \t");
      act.id = std::atoi(rest.substr(0, e).c_str());
      std::string tail = e == std::string::npos ? std::string() : trim(rest.substr(e));
      if (act.verb == "notify") act.code = std::atoi(tail.c_str());
      act.text = unquote(tail);
    } else if (act.verb == "answer") {
      act.code = std::atoi(rest.c_str());
    } else {
      act.text = unquote(rest);
    }
    out.push_back(act);
  };
  for (char ch : script) {
    if (ch == '"') quoted = !quoted;
    if (!quoted && ch == ';') {
      flush();
      continue;
    }
    cur += ch;
  }
  flush();
  return out;
}

struct Robot {
  std::vector<Action> actions;
  size_t next = 0;
  std::deque<int> answers;
  std::deque<Action> files;
  int depth = 0;  // > 0 while an action of the dialog is running
  bool seenDialog = false, closedAtEnd = false;
  std::string shotRequest;  // the request file of the picture being taken
  HWND owner = nullptr;
  ULONGLONG deadline = 0;
};
Robot* gRobot = nullptr;

struct Found {
  const char* caption;
  HWND hwnd;
};

BOOL CALLBACK findCaptionPart(HWND h, LPARAM p) {
  auto* f = reinterpret_cast<Found*>(p);
  if (IsWindowVisible(h) && windowText(h).find(f->caption) != std::string::npos) {
    f->hwnd = h;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK findCaption(HWND h, LPARAM p) {
  auto* f = reinterpret_cast<Found*>(p);
  if (IsWindowVisible(h) && windowText(h) == f->caption) {
    f->hwnd = h;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of this thread with the caption.
HWND threadWindow(const char* caption) {
  Found f{caption, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), findCaption, reinterpret_cast<LPARAM>(&f));
  return f.hwnd;
}

// The file name box of the file-open dialog (Explorer style, else the old one).
constexpr int kFileNameCombo = 0x47c, kFileNameEdit = 0x480;

BOOL CALLBACK findFileDialog(HWND h, LPARAM p) {
  if (IsWindowVisible(h) && (GetDlgItem(h, kFileNameCombo) || GetDlgItem(h, kFileNameEdit)) &&
      windowText(h) != kDialogCaption) {
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
  }
  return TRUE;
}

// The system's file-open dialog of this thread, known by its file name box
// (its caption is in the system's language).
HWND threadFileDialog() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findFileDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

uint32_t fnv1a(uint32_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The picture of a bitmap control: size and a hash of its R G B bytes, top row first.
void logBitmap(HWND control) {
  auto bitmap = reinterpret_cast<HBITMAP>(SendMessageA(control, STM_GETIMAGE, IMAGE_BITMAP, 0));
  BITMAP bm{};
  if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm)) {
    line("bitmap none");
    return;
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  const int stride = (bm.bmWidth * 3 + 3) & ~3;
  std::vector<uint8_t> bits(size_t(stride) * bm.bmHeight);
  HDC dc = GetDC(nullptr);
  int rows = GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), bits.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  uint32_t h = 2166136261u;
  for (int y = 0; y < bm.bmHeight; ++y)
    for (int x = 0; x < bm.bmWidth; ++x) {
      const uint8_t* q = &bits[size_t(y) * stride + size_t(x) * 3];
      const uint8_t rgb[3] = {q[2], q[1], q[0]};
      h = fnv1a(h, rgb, 3);
    }
  char buf[96];
  std::snprintf(buf, sizeof buf, "bitmap %ld %ld %08lx%s", long(bm.bmWidth), long(bm.bmHeight), (unsigned long)h,
                rows == bm.bmHeight ? "" : " (unreadable)");
  line(buf);
}

// The size the control's text takes in its font: the widest line, the widest
// line without its leading and trailing blanks (what shows as ink), and the
// lines' height.
void logTextExtent(HWND control) {
  const std::string text = windowText(control);
  if (text.empty()) return;
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  auto extent = [&](const std::string& s) {
    SIZE sz{};
    GetTextExtentPoint32A(dc, s.empty() ? " " : s.c_str(), s.empty() ? 1 : int(s.size()), &sz);
    return sz;
  };
  long width = 0, ink = 0, height = 0;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string l = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!trim(l).empty()) {
      width = std::max(width, long(extent(l).cx));
      ink = std::max(ink, long(extent(trim(l)).cx));
    }
    height += extent(l).cy;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  line("text " + std::to_string(width) + " " + std::to_string(ink) + " " + std::to_string(height));
}

void dumpDialog(HWND dlg) {
  RECT units{0, 0, 4, 8};
  MapDialogRect(dlg, &units);
  line("units " + std::to_string(units.right) + " " + std::to_string(units.bottom));
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    GetClassNameA(c, cls, sizeof cls);
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    const LONG style = GetWindowLongA(c, GWL_STYLE), exStyle = GetWindowLongA(c, GWL_EXSTYLE);
    const bool button = _stricmp(cls, "Button") == 0;
    char buf[160];
    std::snprintf(buf, sizeof buf, "control %d %s %08lx %08lx %ld %ld %ld %ld %d ", GetDlgCtrlID(c), cls,
                  (unsigned long)style, (unsigned long)exStyle, long(r.left), long(r.top), long(r.right - r.left), long(r.bottom - r.top),
                  button ? int(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0);
    line(buf + escaped(windowText(c)));
    if (_stricmp(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_BITMAP) logBitmap(c);
    else if (_stricmp(cls, "Edit") != 0) logTextExtent(c);
  }
}

// Presses a button of a message box or of the file-open dialog.
void press(HWND dlg, int id) {
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

void serveMessageBox(Robot& r, HWND box) {
  std::string text;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    GetClassNameA(c, cls, sizeof cls);
    if (_stricmp(cls, "Static") == 0 && !windowText(c).empty()) text = windowText(c);
  }
  line("messagebox [" + windowText(box) + "] " + escaped(text));
  int answer = IDOK;
  if (!r.answers.empty()) answer = r.answers.front(), r.answers.pop_front();
  press(box, answer);
}

int fileNameControl(HWND dlg) { return GetDlgItem(dlg, kFileNameCombo) ? kFileNameCombo : kFileNameEdit; }

void serveFileDialog(Robot& r, HWND dlg) {
  const int nameId = fileNameControl(dlg);
  char initial[512] = {};
  GetDlgItemTextA(dlg, nameId, initial, sizeof initial);
  if (r.files.empty() || r.files.front().verb == "cancel-file") {
    if (!r.files.empty()) r.files.pop_front();
    line(std::string("file-open [") + initial + "] cancelled");
    press(dlg, IDCANCEL);
    return;
  }
  Action a = r.files.front();
  r.files.pop_front();
  const std::string path = a.verb == "folder" ? a.text + "\\" + initial : a.text;
  line(std::string("file-open [") + initial + "] -> " + path);
  SetDlgItemTextA(dlg, nameId, path.c_str());
  press(dlg, IDOK);
}

void runAction(Robot& r, HWND dlg, const Action& a) {
  if (a.verb == "click") {
    line("click " + std::to_string(a.id));
    if (HWND c = GetDlgItem(dlg, a.id))
      SendMessageA(c, BM_CLICK, 0, 0);
    else  // Enter and Escape reach a dialog without such a button
      SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(a.id, BN_CLICKED), 0);
  } else if (a.verb == "notify") {
    line("notify " + std::to_string(a.id) + " " + std::to_string(a.code));
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(a.id, a.code), reinterpret_cast<LPARAM>(GetDlgItem(dlg, a.id)));
  } else if (a.verb == "type") {
    line("type " + std::to_string(a.id) + " " + a.text);
    SetDlgItemTextA(dlg, a.id, a.text.c_str());
  } else if (a.verb == "close") {
    line("close");
    SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (a.verb == "key") {
    // Posted like a real key press: the dialog's message loop hands it to the
    // dialog manager, which knows the default button, Escape and Tab.
    const int vk = a.text == "enter"    ? VK_RETURN
                   : a.text == "escape" ? VK_ESCAPE
                   : a.text == "tab"    ? VK_TAB
                   : a.text == "f1"     ? VK_F1
                                        : VK_SPACE;
    line("key " + a.text);
    HWND target = GetFocus() ? GetFocus() : dlg;
    if (vk == VK_F1) {
      // The system turns the F1 key read from the keyboard into WM_KEYF1 for the
      // focused window, whose default handling asks for help (WM_HELP) up the
      // chain of parents; a posted key-down alone is not read from the keyboard.
      PostMessageA(target, 0x004D /* WM_KEYF1 */, 0, 0);
      return;
    }
    PostMessageA(target, WM_KEYDOWN, WPARAM(vk), 1);
    PostMessageA(target, WM_KEYUP, WPARAM(vk), LPARAM(0xC0000001));
  } else if (a.verb == "dump") {
    dumpDialog(dlg);
  } else {
    line("unknown action " + a.verb);
  }
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  Robot& r = *gRobot;
  if (GetTickCount64() > r.deadline) {
    line("the dialog did not end: giving up");
    ExitProcess(7);
  }
  if (HWND box = threadWindow(kBoxCaption)) return serveMessageBox(r, box);
  if (HWND open = threadFileDialog()) return serveFileDialog(r, open);
  HWND dlg = threadWindow(kDialogCaption);
  if (!dlg || r.depth > 0) return;
  if (!r.seenDialog) {
    r.seenDialog = true;
    line(std::string("open ") + kDialogCaption);
    if (r.owner)
      line(std::string("owner ") + (GetWindow(dlg, GW_OWNER) == r.owner ? "" : "not the dialog's owner, ") +
           (IsWindowEnabled(r.owner) ? "enabled" : "disabled"));
  }
  // Answers and files wait for the box or dialog they are meant for.
  while (r.next < r.actions.size()) {
    const Action& a = r.actions[r.next];
    if (a.verb == "answer") r.answers.push_back(a.code);
    else if (a.verb == "folder" || a.verb == "file" || a.verb == "cancel-file") r.files.push_back(a);
    else break;
    ++r.next;
  }
  if (r.next < r.actions.size() && r.actions[r.next].verb == "window") {  // waiting for another program's window
    Found f{r.actions[r.next].text.c_str(), nullptr};
    EnumWindows(findCaptionPart, reinterpret_cast<LPARAM>(&f));
    if (!f.hwnd) return;
    line("window " + windowText(f.hwnd));
    std::string first;
    if (HWND edit = FindWindowExA(f.hwnd, nullptr, "Edit", nullptr)) {
      std::vector<char> text(4096);
      SendMessageA(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
      first.assign(text.data());
      first.erase(std::min(first.find_first_of("\r\n"), first.size()));
    }
    line("window-text " + first);
    PostMessageA(f.hwnd, WM_CLOSE, 0, 0);
    ++r.next;
    return;
  }
  if (!r.shotRequest.empty()) {  // waiting for the picture
    if (GetFileAttributesA(r.shotRequest.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    r.shotRequest.clear();
    ++r.next;
    return;
  }
  ++r.depth;
  if (r.next < r.actions.size() && r.actions[r.next].verb == "shot") {
    RECT w, c;
    GetWindowRect(dlg, &w);
    GetClientRect(dlg, &c);
    MapWindowPoints(dlg, nullptr, reinterpret_cast<POINT*>(&c), 2);
    line("shot " + r.actions[r.next].text + " " + std::to_string(w.left) + " " + std::to_string(w.top) + " " +
         std::to_string(w.right - w.left) + " " + std::to_string(w.bottom - w.top));
    line("client " + std::to_string(c.left) + " " + std::to_string(c.top) + " " + std::to_string(c.right - c.left) +
         " " + std::to_string(c.bottom - c.top));
    RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    GdiFlush();
    r.shotRequest = gOutDir + "\\" + r.actions[r.next].text + ".request";
    std::ofstream(r.shotRequest) << "shot\n";
  } else if (r.next < r.actions.size()) {
    runAction(r, dlg, r.actions[r.next++]);
  } else if (!r.closedAtEnd) {
    r.closedAtEnd = true;
    line("close (end of script)");
    SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    line("dialog left open at the end of the script");
    EndDialog(dlg, -1);
  }
  --r.depth;
}

void runDialog(HIC hic, bool configure, const std::string& script, bool owned) {
  Robot r;
  r.actions = parseScript(script);
  if (owned)
    r.owner = CreateWindowA("STATIC", "Tessaron test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 200, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
  r.deadline = GetTickCount64() + kCaseLimitMs;
  gRobot = &r;
  UINT_PTR timer = SetTimer(nullptr, 0, 15, tick);
  LRESULT result = configure ? ICConfigure(hic, r.owner) : ICAbout(hic, r.owner);
  KillTimer(nullptr, timer);
  gRobot = nullptr;
  if (r.owner) {
    if (IsWindowEnabled(r.owner)) line("owner enabled again");
    DestroyWindow(r.owner);
  }
  if (!r.seenDialog) line("no dialog was shown");
  line("result " + std::to_string(long(result)));
}

}  // namespace

// windows_host.exe CODEC.DLL OUTDIR dialogs: runs OUTDIR\dialogs.txt, writes OUTDIR\dialogs.log.
int runDialogScenarios(const char* dll, const std::string& outDir) {
  gOutDir = outDir;
  gOut = std::fopen((outDir + "\\dialogs.log").c_str(), "w");
  if (!gOut) return 2;
  std::ifstream scenarios(outDir + "\\dialogs.txt");
  if (!scenarios) {
    line("no scenario file");
    return 2;
  }
  const std::string codecLog = outDir + "\\codec.log";
  storeLogFile(codecLog);
  if (!ICInstall(ICTYPE_VIDEO, kTSRN, LPARAM(dll), nullptr, ICINSTALL_DRIVER)) line("ICInstall failed");
  std::string text;
  bool owned = false;
  while (std::getline(scenarios, text)) {
    text = trim(text);
    const size_t sp = text.find(' ');
    const std::string verb = text.substr(0, sp), rest = sp == std::string::npos ? "" : trim(text.substr(sp));
    if (verb == "case") {
      line("case " + rest);
    } else if (verb == "settings") {
      storeSettings(rest);
    } else if (verb == "owner") {
      owned = true;
    } else if (verb == "mkdir") {
      CreateDirectoryA(rest.c_str(), nullptr);
    } else if (verb == "configure" || verb == "about") {
      const size_t logBefore = fileText(codecLog).size();
      HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_COMPRESS);  // an open reloads the settings
      if (!hic) {
        line("ICOpen failed");
        continue;
      }
      runDialog(hic, verb == "configure", rest, owned);
      owned = false;
      line("stored " + storedSettings());
      ICClose(hic);
      const std::string log = fileText(codecLog);
      line("ok-pressed " + std::to_string(occurrences(log.substr(std::min(logBefore, log.size())), " OK button pressed")));
    }
  }
  ICRemove(ICTYPE_VIDEO, kTSRN, 0);
  line("done");
  std::fclose(gOut);
  return 0;
}
