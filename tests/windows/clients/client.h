// What the Win32 clients of the installed codec share: their log and output
// folder, the files they leave there, and the codec's settings they store.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace client {

inline FILE* gLog = nullptr;
inline std::string gOut;

// OUTDIR\client.log, which says what each step answered.
inline bool openOutput(const char* folder) {
  gOut = folder;
  gLog = std::fopen((gOut + "\\client.log").c_str(), "wb");
  return gLog != nullptr;
}

inline void note(const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  vfprintf(gLog, fmt, a);
  va_end(a);
  fputc('\n', gLog);
  fflush(gLog);
}

// OUTDIR\NAME holding a, then b if given.
inline void writeFile(const std::string& name, const void* a, size_t n, const void* b = nullptr, size_t m = 0) {
  if (FILE* f = std::fopen((gOut + "\\" + name).c_str(), "wb")) {
    std::fwrite(a, 1, n, f);
    if (b) std::fwrite(b, 1, m, f);
    std::fclose(f);
  }
}

// The codec's settings text, where the installer puts it.
inline void storeSettings(const char* text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "strSettings", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
    RegCloseKey(key);
  }
}

}  // namespace client
