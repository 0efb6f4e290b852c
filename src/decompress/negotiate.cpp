// Decompression format negotiation: which inputs the decoder takes and which
// output bitmaps it can fill from them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "decompress/decompress.h"
#include "settings/settings.h"

namespace tsr::decompress {

namespace {

// Windows Media Player is recognised by its program name in the startup title.
bool hostIsMediaPlayer() { return platform::hostWindowTitle().find("wmplayer") != std::string::npos; }

// YUY2 output is demanded once a 16-bit frame was delivered, or, before any frame,
// inside Windows Media Player unless the Red level (proxy pictures) is chosen.
bool yuy2Decided(bool mediaPlayer) {
  int flag = common::sixteenBitOutputFlag().load(std::memory_order_relaxed);
  if (flag == 0 || flag == 1) return flag == 1;
  return mediaPlayer && !int(settings::codecSettings().red);
}

intptr_t reject() {
  common::logLine("Rejecting...\n");
  return vfw::ICERR_BADFORMAT;
}

}  // namespace

intptr_t DXQUERYFMT(const vfw::BITMAPINFOHEADER* input) {
  common::logLine(" DXQUERYFMT Called\n");
  if (!input) return vfw::ICERR_BADFORMAT;
  if (input->biCompression == vfw::FOURCC_TSRN) return vfw::ICERR_OK;
  if (input->biCompression == vfw::FOURCC_dvh1) return vfw::ICERR_OK;
  return vfw::ICERR_BADFORMAT;
}

intptr_t DXGETFORMAT(const vfw::BITMAPINFOHEADER* input, vfw::BITMAPINFOHEADER* output) {
  bool mediaPlayer = hostIsMediaPlayer();
  common::logLine(" DXGETFORMAT Called\n");
  if (DXQUERYFMT(input) != vfw::ICERR_OK) {
    common::logLine(" DXGETFORMAT rejecting\n");
    return vfw::ICERR_BADFORMAT;
  }
  bool yuy2 = yuy2Decided(mediaPlayer);
  if (!output) {
    common::logLine(" output bitmap null\n");
    return intptr_t(40 + 4 * int64_t(input->biClrUsed));
  }
  if (output != input) std::memmove(output, input, sizeof(vfw::BITMAPINFOHEADER));
  output->biSize = 40;
  output->biCompression = yuy2 ? vfw::FOURCC_YUY2 : vfw::BI_RGB;
  output->biBitCount = yuy2 ? 16 : 24;
  output->biPlanes = 1;
  int64_t height = output->biHeight < 0 ? -int64_t(output->biHeight) : int64_t(output->biHeight);
  int64_t bytes = int64_t(output->biWidth) * height * output->biBitCount / 8;
  output->biSizeImage = uint32_t(bytes);  // 32 bits, as the header holds it
  output->biClrUsed = 0;
  output->biClrImportant = 0;
  return vfw::ICERR_OK;
}

intptr_t DXQUERY(const vfw::ICDECOMPRESSEX* params) {
  bool mediaPlayer = hostIsMediaPlayer();
  common::logLine(" DXQUERY Called\n");
  const vfw::BITMAPINFOHEADER* src = params ? params->lpbiSrc : nullptr;
  if (DXQUERYFMT(src) != vfw::ICERR_OK) return reject();
  const vfw::BITMAPINFOHEADER* dst = params->lpbiDst;
  if (!dst) {
    common::logLine("Accepting...\n");
    return vfw::ICERR_OK;
  }
  bool yuy2 = yuy2Decided(mediaPlayer);

  // Full, quarter or half size; the output may be bottom-up or top-down.
  int64_t srcW = src->biWidth, srcH = src->biHeight;
  int64_t dstW = dst->biWidth, dstH = dst->biHeight < 0 ? -int64_t(dst->biHeight) : int64_t(dst->biHeight);
  // An empty output (a source under 4 lines or pixels would make a quarter of
  // it 0) is refused: the frame handler divides by the output height.
  bool sizeOk = dstW > 0 && dstH > 0 &&
                ((dstW == srcW && dstH == srcH) || (dstW == srcW / 4 && dstH == srcH / 4) ||
                 (dstW == srcW / 2 && dstH == srcH / 2));
  if (!sizeOk) return reject();

  bool kindOk = yuy2 ? (dst->biCompression == vfw::FOURCC_YUY2 && dst->biBitCount == 16)
                     : (dst->biCompression == vfw::BI_RGB && (dst->biBitCount == 32 || dst->biBitCount == 24));
  if (!kindOk) return reject();
  common::logLine("Accepting...\n");
  return vfw::ICERR_OK;
}

}  // namespace tsr::decompress
