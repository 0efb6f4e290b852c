// Tessaron driver interface: DriverProc's dispatch of driver, ICM and private messages.
#pragma once

#include <cstdint>

namespace tsr::driver {
// The body of DriverProc.  Tests and in-process hosts may call it directly.
intptr_t dispatch(uintptr_t driverId, void* driverHandle, uint32_t message, intptr_t lParam1,
                  intptr_t lParam2);
}  // namespace tsr::driver
