// Fuzz target: a host's saved state given back with ICM_SETSTATE, with any
// bytes and their exact size; GETSTATE must still answer afterwards.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "tessaron/vfw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tsr::vfw;
  static uintptr_t id = [] {
    tsr::driver::dispatch(0, nullptr, DRV_LOAD, 0, 0);
    return uintptr_t(tsr::driver::dispatch(0, nullptr, DRV_OPEN, 0, 0));
  }();
  std::vector<uint8_t> state(data, data + size);  // exactly the host's bytes, no terminator
  tsr::driver::dispatch(id, nullptr, ICM_SETSTATE, intptr_t(state.data()), intptr_t(state.size()));
  uint8_t out[256];
  if (tsr::driver::dispatch(id, nullptr, ICM_GETSTATE, intptr_t(out), sizeof out) != ICERR_OK) __builtin_trap();
  return 0;
}
