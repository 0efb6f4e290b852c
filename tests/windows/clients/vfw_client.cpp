// A 32-bit Video for Windows client of the installed codec: it finds the codec as
// hosts do, through the compressor manager and the registry, with nothing
// installed by itself, and writes what it found into OUTDIR\client.log.
//   vfw_client.exe OUTDIR find       the installation as 32-bit programs see it
//   vfw_client.exe OUTDIR uninstall  runs the uninstall command of Programs and
//                                    Features as it does, and waits for its end
#include <windows.h>
#include <objbase.h>
#include <vfw.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const DWORD kTSRN = mmioFOURCC('T', 'S', 'R', 'N');
FILE* gLog = nullptr;

void note(const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  vfprintf(gLog, fmt, a);
  va_end(a);
  fputc('\n', gLog);
  fflush(gLog);
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vfw_client OUTDIR find|uninstall\n");
    return 1;
  }
  gLog = std::fopen((std::string(argv[1]) + "\\client.log").c_str(), "wb");
  if (!gLog) return 2;
  int rc = 1;
  if (std::strcmp(argv[2], "find") == 0) rc = find();
  if (std::strcmp(argv[2], "uninstall") == 0) rc = uninstall();
  std::fclose(gLog);
  return rc;
}
