// Placeholder dispatch until the driver lands.
#include "driver/driver.h"
#include "tessaron/vfw.h"

namespace tsr::driver {
intptr_t dispatch(uintptr_t, void*, uint32_t message, intptr_t, intptr_t) {
  return message < tsr::vfw::ICM_USER ? 1 : tsr::vfw::ICERR_UNSUPPORTED;
}
}  // namespace tsr::driver
