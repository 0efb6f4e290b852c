// Filter plug-ins on Windows: DLLs in the filters folder beside the codec (or
// TESSARON_GREEN_FILTERS), and TESSARON_GREEN_DECODER.
// Our COM names come first: the system header defines some of them as macros.
#include "platform/filter_plugins.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tsr::com {

std::vector<GetClassObject>& filterPlugins() {
  static std::vector<GetClassObject> list;
  static std::once_flag once;
  std::call_once(once, [] {
    auto load = [](const std::string& path) {
      if (HMODULE h = LoadLibraryA(path.c_str()))
        if (auto f = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(h, "tessaronGetClassObject"))))
          list.push_back(f);
    };
    if (const char* d = std::getenv("TESSARON_GREEN_DECODER"); d && *d) load(d);
    std::string dir;
    if (const char* f = std::getenv("TESSARON_GREEN_FILTERS"); f && *f) {
      dir = f;
    } else {
      HMODULE self = nullptr;
      char path[MAX_PATH];
      if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCSTR>(&filterPlugins), &self) &&
          GetModuleFileNameA(self, path, MAX_PATH)) {
        std::string p = path;
        size_t slash = p.find_last_of("\\/");
        dir = (slash == std::string::npos ? std::string(".") : p.substr(0, slash)) + "\\filters";
      }
    }
    if (dir.empty()) return;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*.dll").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names;
    do names.push_back(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) load(dir + "\\" + n);
  });
  return list;
}

}  // namespace tsr::com
