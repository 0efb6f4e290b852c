// A 32-bit Video for Windows client of the installed codec: it finds the codec as
// hosts do, through the compressor manager and the registry, with nothing
// installed by itself, and writes what it found into OUTDIR\client.log.
//   vfw_client.exe OUTDIR find       the installation as 32-bit programs see it
//   vfw_client.exe OUTDIR uninstall  runs the uninstall command of Programs and
//                                    Features as it does, and waits for its end
//   vfw_client.exe OUTDIR negotiate  the decompression questions of
//                                    support/negotiation_cases.h: ICLocate,
//                                    ICDecompressQuery, ICDecompressGetFormat
//   vfw_client.exe OUTDIR choose SETTINGS
//                                    ICCompressorChoose, answered by a timer that
//                                    picks "Morvek TESSARON" and presses OK (the
//                                    list it saw in the log), then two 1280 x 720
//                                    frames through ICSeqCompressFrame with the
//                                    choice, as seq_N.dif
#include <windows.h>
#include <objbase.h>
#include <vfw.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/negotiation_cases.h"
#include "support/parity_pattern.h"

#include "windows/clients/client.h"

namespace {

using client::note;
using client::storeSettings;

const DWORD kTSRN = mmioFOURCC('T', 'S', 'R', 'N');
std::string registryText(HKEY root, const char* key, const char* value) {
  char text[1024] = {};
  DWORD size = sizeof text - 1, type = 0;
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "(no key)";
  LONG rc = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(text) : "(no value)";
}

std::string fourcc(DWORD f) {
  if (f == BI_RGB) return "RGB ";
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char((f >> (8 * i)) & 0xFF);
  return s;
}

// find: the Drivers32 entry and the settings in this program's registry view,
// the codec among the compressor manager's video compressors, an instance
// opened by FourCC with its information and state, the library it was loaded
// from, and the Green filters created by their classes.
int find() {
  note("drivers32 %s",
       registryText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", "vidc.TSRN").c_str());
  note("settings %s", registryText(HKEY_LOCAL_MACHINE, "SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN", "strSettings").c_str());
  note("uninstall %s", registryText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaron",
                                    "UninstallString").c_str());
  bool listed = false;
  ICINFO info{};
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) listed = listed || info.fccHandler == kTSRN;
  note("icinfo lists TSRN: %s", listed ? "yes" : "no");
  HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_DECOMPRESS);
  note("icopen TSRN: %s", hic ? "yes" : "no");
  if (hic) {
    ICINFO got{};
    ICGetInfo(hic, &got, sizeof got);
    char desc[128] = {};
    WideCharToMultiByte(CP_ACP, 0, got.szDescription, -1, desc, sizeof desc, nullptr, nullptr);
    note("description %s handler %s", desc, fourcc(got.fccHandler).c_str());
    char state[256] = {};
    ICGetState(hic, state, sizeof state);
    note("state %s", state);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("tessaronCodec.dll"), path, MAX_PATH);
    note("loaded from %s", path);
    ICClose(hic);
  }
  CoInitialize(nullptr);
  const CLSID filters[2] = {{0x7A1C5E20, 0x3B9D, 0x4F61, {0x9E, 0x2A, 0x51, 0x0D, 0x6C, 0x83, 0x47, 0xB1}},
                            {0x7A1C5E21, 0x3B9D, 0x4F61, {0x9E, 0x2A, 0x51, 0x0D, 0x6C, 0x83, 0x47, 0xB1}}};
  for (const CLSID& c : filters) {
    IUnknown* filter = nullptr;
    HRESULT hr = CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&filter));
    note("filter %08lx: 0x%08lx", c.Data1, static_cast<unsigned long>(hr));
    if (filter) filter->Release();
  }
  CoUninitialize();
  note("done");
  return 0;
}

// uninstall: the command line of the installation's entry in Programs and
// Features, started as that panel starts it.
int uninstall() {
  std::string command = registryText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaron",
                                     "UninstallString");
  note("uninstall command %s", command.c_str());
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    note("not started: %lu", GetLastError());
    return 3;
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  note("uninstall ended %lu", code);
  return 0;
}

BITMAPINFOHEADER header(int w, int h, int bits, DWORD compression) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = WORD(bits);
  b.biCompression = compression;
  b.biSizeImage = DWORD(w * (h < 0 ? -h : h) * (bits ? bits : 24) / 8);
  return b;
}

// negotiate: for each case, the compressor ICLocate finds for it, the answer of
// ICDecompressQuery and, for an input alone, ICDecompressGetFormat's format.
int negotiate() {
  HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_DECOMPRESS);
  if (!hic) return 3;
  int k = 0;
  for (const tsrtest::Negotiation& c : tsrtest::kNegotiations) {
    BITMAPINFOHEADER in = header(c.width, c.height, 24, tsrtest::fourccOf(c.input));
    const DWORD outCompression = std::strcmp(c.outCompression, "RGB ") == 0
                                     ? BI_RGB
                                     : tsrtest::fourccOf(c.outCompression);
    BITMAPINFOHEADER out = header(c.outWidth, c.outHeight, c.outBits, outCompression);
    BITMAPINFOHEADER* asked = c.outBits ? &out : nullptr;
    HIC found = ICLocate(ICTYPE_VIDEO, 0, &in, asked, ICMODE_DECOMPRESS);
    std::string located = "none";
    if (found) {
      ICINFO info{};
      ICGetInfo(found, &info, sizeof info);
      located = fourcc(info.fccHandler);
      ICClose(found);
    }
    note("negotiate %d: locate %s query %ld", k, located.c_str(), long(ICDecompressQuery(hic, &in, asked)));
    if (!c.outBits) {
      BITMAPINFOHEADER proposed{};
      const LRESULT size = ICDecompressGetFormatSize(hic, &in);
      const LRESULT got = ICDecompressGetFormat(hic, &in, &proposed);
      note("getformat %d: %ld size %ld: %ldx%ld %d bits %s image %lu", k, long(got), long(size), proposed.biWidth,
           proposed.biHeight, proposed.biBitCount, fourcc(proposed.biCompression).c_str(),
           static_cast<unsigned long>(proposed.biSizeImage));
    }
    ++k;
  }
  ICClose(hic);
  note("done 0");
  return 0;
}

// The dialog of ICCompressorChoose, found and answered from a thread timer of
// the dialog's thread: its compressor list noted, "Morvek TESSARON" selected and OK.
BOOL CALLBACK findDialog(HWND w, LPARAM found) {
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
  }
  return TRUE;
}
BOOL CALLBACK findCombo(HWND w, LPARAM found) {
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (_stricmp(cls, "ComboBox") == 0) {
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
  }
  return TRUE;
}
int gTicks = 0;
void CALLBACK answerChooser(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = nullptr, list = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findDialog, LPARAM(&dialog));
  if (dialog) EnumChildWindows(dialog, findCombo, LPARAM(&list));
  if (!list) {
    if (++gTicks > 100) {  // no dialog after some 10 s: give up rather than hang
      note("no dialog");
      KillTimer(nullptr, timer);
      if (dialog) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    return;
  }
  KillTimer(nullptr, timer);
  const int items = int(SendMessageA(list, CB_GETCOUNT, 0, 0));
  int chosen = -1;
  for (int i = 0; i < items; ++i) {
    char text[256] = {};
    SendMessageA(list, CB_GETLBTEXT, i, LPARAM(text));
    note("listed %s", text);
    if (std::strstr(text, "Morvek TESSARON")) chosen = i;
  }
  if (chosen >= 0) {
    SendMessageA(list, CB_SETCURSEL, chosen, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE), LPARAM(list));
  }
  PostMessageA(dialog, WM_COMMAND, chosen >= 0 ? IDOK : IDCANCEL, 0);
}

// Frame n of the pictures compressed: the parity pattern with its red moving.
std::vector<uint8_t> movingPicture(int w, int h, int n) {
  std::vector<uint8_t> p = tsrtest::parityPicture(w, h);
  for (size_t i = 2; i < p.size(); i += 3) p[i] = uint8_t(p[i] + 29 * n);
  return p;
}

int choose(const char* settings) {
  storeSettings(settings);
  const int w = 1280, h = 720;
  BITMAPINFOHEADER in = header(w, h, 24, BI_RGB);
  COMPVARS cv{};
  cv.cbSize = sizeof cv;
  SetTimer(nullptr, 0, 100, answerChooser);
  // Wine answers -1 when its dialog could not be made.
  const BOOL ok = ICCompressorChoose(nullptr, ICMF_CHOOSE_ALLCOMPRESSORS, &in, nullptr, &cv, const_cast<char*>("Tessaron"));
  note("chosen %d handler %s", int(ok), fourcc(cv.fccHandler).c_str());
  if (ok != TRUE || !cv.hic) return 3;
  BITMAPINFO input{};
  input.bmiHeader = in;
  if (!ICSeqCompressFrameStart(&cv, &input)) {
    note("sequence not started");
    ICCompressorFree(&cv);
    return 4;
  }
  for (int n = 0; n < 2; ++n) {
    std::vector<uint8_t> picture = movingPicture(w, h, n);
    BOOL key = FALSE;
    LONG size = LONG(picture.size());
    const void* frame = ICSeqCompressFrame(&cv, 0, picture.data(), &key, &size);
    note("frame %d: %s %ld bytes key %d", n, frame ? "compressed" : "failed", size, key ? 1 : 0);
    if (frame) client::writeFile("seq_" + std::to_string(n) + ".dif", frame, size_t(size));
  }
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  note("done 0");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vfw_client OUTDIR find|uninstall|negotiate|choose ...\n");
    return 1;
  }
  if (!client::openOutput(argv[1])) return 2;
  int rc = 1;
  if (std::strcmp(argv[2], "find") == 0) rc = find();
  if (std::strcmp(argv[2], "uninstall") == 0) rc = uninstall();
  if (std::strcmp(argv[2], "negotiate") == 0) rc = negotiate();
  if (std::strcmp(argv[2], "choose") == 0 && argc >= 4) rc = choose(argv[3]);
  std::fclose(client::gLog);
  return rc;
}
