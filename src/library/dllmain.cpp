// tessaronCodec.dll: library attach and detach.  The process-wide objects are
// built by static construction when the system attaches the library; the
// module handle is kept for the dialog resources.
#include <windows.h>

namespace tsr::library {
HINSTANCE moduleInstance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    tsr::library::moduleInstance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
