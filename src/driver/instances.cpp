// CodecInstance records: creation at DRV_OPEN, release at DRV_CLOSE, and the
// set of live records that identifiers are checked against.
#include <mutex>
#include <new>
#include <unordered_set>

#include "compress/compress.h"
#include "decompress/decompress.h"
#include "driver/driver_internal.h"
#include "settings/settings.h"
#include "tessaron/vfw.h"

namespace tsr::driver {

namespace {
struct LiveSet {
  std::mutex lock;
  std::unordered_set<uintptr_t> ids;
};
LiveSet& live() {
  static LiveSet s;
  return s;
}
}  // namespace

common::CodecInstance* openInstance(intptr_t icopenParam) {
  common::logLine(" OPEN Called\n");
  auto* icopen = reinterpret_cast<vfw::ICOPEN*>(icopenParam);
  // One instance serves compression and decompression; only the driver type matters.
  if (icopen && icopen->fccType != vfw::FOURCC_vidc) {
    icopen->dwError = vfw::ICERR_UNSUPPORTED;
    return nullptr;
  }
  void* memory = platform::allocate(sizeof(common::CodecInstance));
  if (!memory) {
    if (icopen) icopen->dwError = vfw::ICERR_MEMORY;
    return nullptr;
  }
  auto* inst = new (memory) common::CodecInstance();
  {
    LiveSet& s = live();
    std::lock_guard<std::mutex> g(s.lock);
    s.ids.insert(reinterpret_cast<uintptr_t>(inst));
  }
  // Every open re-reads the stored settings for the whole process.  They are
  // made in a copy and then taken over, so that hosts working on other threads
  // never see the defaults in between (a render starting meanwhile would find
  // the default output folder).
  settings::CodecSettings fresh;
  settings::resetSettings(fresh);
  settings::loadSettings(fresh);
  settings::codecSettings() = fresh;
  if (icopen) icopen->dwError = vfw::ICERR_OK;
  common::sixteenBitOutputFlag().store(-1, std::memory_order_relaxed);
  return inst;
}

bool closeInstance(uintptr_t driverId) {
  {
    LiveSet& s = live();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ids.erase(driverId)) return false;
  }
  auto* inst = reinterpret_cast<common::CodecInstance*>(driverId);
  // A host that closes without ending its sessions still gets its files closed
  // and its reference file completed.
  decompress::releaseDecompressInstance(inst);
  compress::releaseCompressInstance(inst);
  inst->magic = 0;
  inst->~CodecInstance();
  platform::release(inst);
  return true;
}

common::CodecInstance* liveInstance(uintptr_t driverId) {
  LiveSet& s = live();
  std::lock_guard<std::mutex> g(s.lock);
  return s.ids.count(driverId) ? reinterpret_cast<common::CodecInstance*>(driverId) : nullptr;
}

}  // namespace tsr::driver
