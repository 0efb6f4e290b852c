// tessaronCodec.so: the codec library as hosts load it.  Library attach builds
// the process-wide objects (static construction); DriverProc is the one export.
#include "driver/driver.h"
#include "tessaron/vfw.h"

#if defined(_WIN32)
#define TSR_EXPORT __declspec(dllexport)
#else
#define TSR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TSR_EXPORT intptr_t TSR_DRIVER_CALL DriverProc(uintptr_t driverId,
                                                                      void* driverHandle,
                                                                      uint32_t message,
                                                                      intptr_t lParam1,
                                                                      intptr_t lParam2) {
  return tsr::driver::dispatch(driverId, driverHandle, message, lParam1, lParam2);
}
