// DriverProc's body: the driver messages, and the routing of ICM and private
// messages to their handlers.
#include "common/common.h"
#include "compress/compress.h"
#include "decompress/decompress.h"
#include "directshow/green.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "mxf/mxf.h"
#include "settings/settings.h"
#include "tessaron/vfw.h"

namespace tsr::driver {

namespace {

using namespace tsr::vfw;

// Library load: the log file named in the registry, then the Green players.
intptr_t load() {
  std::string path;
  if (platform::readRegistryText(settings::kRegistryKey, settings::kLogFileValue, path) == 0 && !path.empty())
    common::openLog(path.c_str());  // a log that cannot be opened stays closed
  directshow::prepareGreenPlayers();
  return 1;
}

// Library unload: the Green players stop (under CodecMutex, bounded), then the log closes;
// on Windows the teams' kept threads end here, before the library can be unloaded.
intptr_t freeLibrary() {
  directshow::releaseGreenPlayers();
  if (common::logIsOpen()) common::closeLog();
#if defined(_WIN32)
  platform::stopTeamThreads();
#endif
  return 1;
}

// The MXF companion tool's open message: the codec tables' initialisation on
// every call, whose processor warning comes before anything the parse writes.
intptr_t openMxfClip(intptr_t lParam1, intptr_t lParam2) {
  common::StageNotices notices;
  notices.oldProcessor = !dv::CodecTablesInit();
  common::showStageNotices(notices);
  return mxf::openClipMessage(lParam1, lParam2);
}

// Its frame read message: a clip of a picture size the system does not know is
// told, and the message still answers 0.
intptr_t readMxfFrame(intptr_t lParam1, intptr_t lParam2) {
  mxf::FrameRead read = mxf::FrameRead::kNotRead;
  const intptr_t r = mxf::readFrameMessage(lParam1, lParam2, &read);
  if (read == mxf::FrameRead::kUnknownSize)
    platform::messageBox("This type MXF is not supported.", "Tessaron Codec", vfw::MB_OK);
  return r;
}

template <class T>
T* as(intptr_t p) {
  return reinterpret_cast<T*>(p);
}

// Messages whose handler works on the instance's files and counters.
intptr_t instanceMessage(uintptr_t driverId, uint32_t message, intptr_t lParam1, intptr_t lParam2) {
  common::CodecInstance* inst = liveInstance(driverId);
  if (!inst) return ICERR_BADPARAM;
  switch (message) {
    case ICM_COMPRESS_BEGIN:
      return compress::CXBEGIN(inst);
    case ICM_COMPRESS:
      return compress::CX(inst, as<ICCOMPRESS>(lParam1));
    case ICM_COMPRESS_END:
      // A render whose reference file could not be completed says so.
      return compress::CXEND(inst);
    case ICM_DECOMPRESS_BEGIN: {
      ICDECOMPRESSEX ex = repackDecompressHeaders(lParam1, lParam2);
      return decompress::DXBEGIN(inst, &ex);
    }
    case ICM_DECOMPRESS: {
      auto* d = as<ICDECOMPRESS>(lParam1);
      if (!d) return ICERR_BADPARAM;
      ICDECOMPRESSEX ex = repackDecompress(d->dwFlags, d->lpbiInput, d->lpInput, d->lpbiOutput, d->lpOutput);
      return decompress::DX(inst, &ex);
    }
    case ICM_DECOMPRESS_END:
    case ICM_DECOMPRESSEX_END:
      decompress::DXEND(inst);
      return ICERR_OK;
    case ICM_DECOMPRESSEX_BEGIN:
      return decompress::DXBEGIN(inst, as<ICDECOMPRESSEX>(lParam1));
    case ICM_DECOMPRESSEX:
      return decompress::DX(inst, as<ICDECOMPRESSEX>(lParam1));
  }
  return ICERR_UNSUPPORTED;
}

}  // namespace

vfw::ICDECOMPRESSEX repackDecompress(uint32_t flags, vfw::BITMAPINFOHEADER* src, void* srcBits,
                                     vfw::BITMAPINFOHEADER* dst, void* dstBits) {
  vfw::ICDECOMPRESSEX ex{};
  ex.dwFlags = flags;
  ex.lpbiSrc = src;
  ex.lpSrc = srcBits;
  ex.lpbiDst = dst;
  ex.lpDst = dstBits;
  ex.xDst = ex.yDst = ex.xSrc = ex.ySrc = 0;
  if (dst) {
    ex.dxDst = dst->biWidth;
    ex.dyDst = dst->biHeight < 0 ? int32_t(0u - uint32_t(dst->biHeight)) : dst->biHeight;
  }
  if (src) {
    ex.dxSrc = src->biWidth;
    ex.dySrc = src->biHeight;
  }
  return ex;
}

ICDECOMPRESSEX repackDecompressHeaders(intptr_t lParam1, intptr_t lParam2) {
  return repackDecompress(0, reinterpret_cast<BITMAPINFOHEADER*>(lParam1), nullptr,
                          reinterpret_cast<BITMAPINFOHEADER*>(lParam2), nullptr);
}

intptr_t dispatch(uintptr_t driverId, void* driverHandle, uint32_t message, intptr_t lParam1,
                  intptr_t lParam2) {
  switch (message) {
    // ---- Driver messages
    case DRV_LOAD:
      return load();
    case DRV_OPEN:
      return reinterpret_cast<intptr_t>(openInstance(lParam2));
    case DRV_CLOSE:
      return closeInstance(driverId) ? 1 : 0;
    case DRV_FREE:
      return freeLibrary();
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_CONFIGURE:  // configuration is offered through ICM_CONFIGURE
    case DRV_QUERYCONFIGURE:
    case DRV_INSTALL:
    case DRV_REMOVE:
      return 1;

    // ---- Private messages of the MXF companion tool
    case TSR_MXF_OPEN:
      return openMxfClip(lParam1, lParam2);
    case TSR_MXF_READ_FRAME:
      return readMxfFrame(lParam1, lParam2);

    // ---- Compression
    case ICM_COMPRESS_GET_FORMAT:
      return compress::CXGETFORMAT(as<BITMAPINFOHEADER>(lParam1), as<BITMAPINFOHEADER>(lParam2));
    case ICM_COMPRESS_GET_SIZE:
      return compress::CXGETSIZE(as<BITMAPINFOHEADER>(lParam1));
    case ICM_COMPRESS_QUERY:
      return compress::CXQUERY(as<BITMAPINFOHEADER>(lParam1), as<BITMAPINFOHEADER>(lParam2));
    case ICM_GETDEFAULTKEYFRAMERATE:
    case ICM_COMPRESS_FRAMES_INFO:
    case ICM_GETQUALITY:
    case ICM_SETQUALITY:
      compress::CXINFO();
      return ICERR_OK;

    // ---- Decompression negotiation
    case ICM_DECOMPRESS_GET_FORMAT:
      return decompress::DXGETFORMAT(as<BITMAPINFOHEADER>(lParam1), as<BITMAPINFOHEADER>(lParam2));
    case ICM_DECOMPRESS_QUERY: {
      ICDECOMPRESSEX ex = repackDecompressHeaders(lParam1, lParam2);
      return decompress::DXQUERY(&ex);
    }
    case ICM_DECOMPRESSEX_QUERY:
      return decompress::DXQUERY(as<ICDECOMPRESSEX>(lParam1));

    // ---- Sessions and frames of an instance
    case ICM_COMPRESS_BEGIN:
    case ICM_COMPRESS:
    case ICM_COMPRESS_END:
    case ICM_DECOMPRESS_BEGIN:
    case ICM_DECOMPRESS:
    case ICM_DECOMPRESS_END:
    case ICM_DECOMPRESSEX_BEGIN:
    case ICM_DECOMPRESSEX:
    case ICM_DECOMPRESSEX_END:
      return instanceMessage(driverId, message, lParam1, lParam2);

    // ---- Information, about and state
    case ICM_SET_STATUS_PROC:
      return ICERR_OK;  // the codec makes no status callbacks
    case ICM_GETSTATE:
      return getState(lParam1, lParam2);
    case ICM_SETSTATE:
      return setState(lParam1, lParam2);
    case ICM_GETINFO:
      return getInfo(lParam1, lParam2);
    case ICM_CONFIGURE:
      return configure(lParam1);
    case ICM_ABOUT:
      return about(lParam1);
    case ICM_GETDEFAULTQUALITY:
      return getDefaultQuality(lParam1);
  }
  if (message >= ICM_USER) return ICERR_UNSUPPORTED;
  return platform::defDriverProc(driverId, driverHandle, message, lParam1, lParam2);
}

}  // namespace tsr::driver
