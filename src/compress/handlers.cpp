// Tessaron compression handlers: negotiation, the render bracket with its
// reference file, and the per-frame handler CX.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "compress/compress.h"
#include "compress/proxy_encoder.h"
#include "picture/buffers.h"
#include "record/reference_file.h"
#include "record/reference_record.h"
#include "settings/settings.h"

namespace tsr::compress {
namespace {

// Negotiates picture formats with the host and compresses a render frame by frame. CXBEGIN loads
// the settings and, unless the render is self-contained or fast, opens a reference file on the
// instance. CX then either writes the DVCPRO HD frame straight to the host's buffer, or writes a
// proxy picture there and, except in red, appends the frame to the reference file and records its
// place in a tail behind the proxy. CXEND completes the file and frees the buffers shared between
// instances, which CX and CXEND touch under codecMutex.
constexpr const char* kCaption = "Tessaron Compressor Says";
constexpr int32_t kFrameBytes[5] = {0, 480000, 240000, 576000, 288000};
constexpr int kOutputFormatBytes = 40;

// At most one message per render: showing one (or deciding not to) clears the flag.
void say(common::CodecInstance* inst, const std::string& text) {
  const bool show = inst->messagesEnabled != 0;
  inst->messagesEnabled = 0;
  if (show) platform::messageBox(text.c_str(), kCaption, vfw::MB_SYSTEMMODAL);
}

std::string format(const char* fmt, int a, int b, int c = 0, int d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, a, b, c, d);
  return text;
}

bool acceptedDepth(int bitCount) { return bitCount == 24 || bitCount == 32; }

// Completes the render's reference file, if any.  false when its header could not be written.
bool finishReference(common::CodecInstance* inst) {
  if (inst->referenceFile < 0) return true;
  bool ok = record::complete(inst->referenceFile, inst->referenceFrames, inst->referenceBytes);
  inst->referenceFile = -1;
  return ok;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// "Supress Recomp": the FastBuffer slot whose decoded picture is this input, or nullptr.
const uint8_t* reusableFrame(const uint8_t* input, int width, int height, int bitCount, int formatIndex) {
  const picture::SharedBuffers& sb = picture::sharedBuffers();
  if (!settings::codecSettings().suppressRecomp || !sb.fastBuffer) return nullptr;
  if (height <= 0) return nullptr;  // the decompressor caches bottom-up pictures only
  const uint64_t sig = picture::pictureSignature(input, width, height, bitCount);
  int best = -1;
  uint64_t bestDistance = 0;
  for (int k = 0; k < 3; ++k) {
    const uint8_t* slot = sb.fastBuffer + size_t(k) * picture::kFastSlotBytes;
    uint64_t slotSig = 0;
    for (int i = 7; i >= 0; --i) slotSig = (slotSig << 8) | slot[i];
    const int64_t diff = int64_t(sig - slotSig);
    const uint64_t distance = (diff < 0 ? uint64_t(0) - uint64_t(diff) : uint64_t(diff)) >> 10;
    if (best < 0 || distance <= bestDistance) {  // equal distances: the higher slot wins
      best = k;
      bestDistance = distance;
    }
  }
  if (bestDistance != 0) return nullptr;
  const uint8_t* slot = sb.fastBuffer + size_t(best) * picture::kFastSlotBytes;
  // The chosen slot itself must hold a frame of this format decoded to this picture's geometry.
  if (le16(slot + 8) != formatIndex || le16(slot + 10) != uint16_t(width) || le16(slot + 12) != uint16_t(height) ||
      le16(slot + 14) != bitCount)
    return nullptr;
  return slot + 16;
}

bool ensureBuffer(uint8_t*& buffer, size_t bytes, const char* retryLine) {
  if (!buffer) {
    common::logLine(retryLine);
    buffer = static_cast<uint8_t*>(platform::allocateLarge(bytes));
  }
  return buffer != nullptr;
}

constexpr const char* kTempRetry = " *********** tempBuffer not allocated, retrying...\n";
constexpr const char* kFrameRetry = " *********** frameBuffer not allocated, retrying...\n";
constexpr const char* kNoMemory = "Could not allocate memory for Tessaron";
constexpr const char* kBufferTooSmall = "Your editing system buffer not large enough for DVCPROHD Frame";
constexpr const char* kNoEncodeThread = "Could not create Encode process";

// Whether the encoder finished the frame.  What the encoder met is told at
// once, whatever the render's messages (the stages show nothing), in the order
// it met it: the processor, the buffers refused, a worker that could not start.
bool encoded(EncodeResult r, const common::StageNotices& notices) {
  common::showStageNotices(notices);
  if (r == EncodeResult::kNoStretchThread)
    platform::messageBox("Could not create Stretch thread", "Tessaron", vfw::MB_OK);
  else if (r == EncodeResult::kNoEncodeThread)
    platform::messageBox(kNoEncodeThread, "Tessaron", vfw::MB_OK);
  return r == EncodeResult::kDone;
}

}  // namespace

intptr_t CXGETSIZE(const vfw::BITMAPINFOHEADER* input) {
  if (!input) return vfw::ICERR_BADFORMAT;
  // A top-down picture (negative height) needs the same room as a bottom-up one.
  const int64_t height = input->biHeight < 0 ? -int64_t(input->biHeight) : int64_t(input->biHeight);
  // Worked out in 64 bits so that large sizes do not overflow: 1920 x 1080 gives 2 * 2073600 +
  // 4096 = 4151296. CX counts on this same figure as the least room in the host's buffer for a
  // proxy.
  return intptr_t(2 * int64_t(input->biWidth) * height + 4096);
}

intptr_t CXQUERY(const vfw::BITMAPINFOHEADER* input, const vfw::BITMAPINFOHEADER* output) {
  common::logLine(" CXQUERY Called\n");
  if (input && !acceptedDepth(input->biBitCount)) return vfw::ICERR_BADFORMAT;
  if (!output) return vfw::ICERR_OK;
  return output->biCompression == vfw::FOURCC_TSRN ? vfw::ICERR_OK : vfw::ICERR_BADFORMAT;
}

intptr_t CXGETFORMAT(const vfw::BITMAPINFOHEADER* input, vfw::BITMAPINFOHEADER* output) {
  common::logLine(" CXGETFORMAT Called\n");
  if (!output) return kOutputFormatBytes;
  if (!input || CXQUERY(input, nullptr) != vfw::ICERR_OK) return vfw::ICERR_BADFORMAT;
  std::memcpy(output, input, kOutputFormatBytes);
  output->biCompression = vfw::FOURCC_TSRN;
  output->biBitCount = 24;
  output->biSizeImage = uint32_t(picture::kFrameBufferBytes);
  return vfw::ICERR_OK;
}

intptr_t CXINFO() {
  common::logLine(" CXINFO Called\n");
  return vfw::ICERR_OK;
}

intptr_t CXBEGIN(common::CodecInstance* inst) {
  common::logLine(" CXBEGIN Called:Instance\n");
  settings::CodecSettings& s = settings::codecSettings();
  settings::loadSettings(s);
  // A render this instance left open is completed before the next one starts.
  finishReference(inst);
  if (s.selfContained || s.fastRender) {
    inst->referenceFile = -1;
    inst->framesWritten = 0;
    inst->frameBytes = 0;
    inst->referenceFrames = 0;
    inst->referenceBytes = 0;
    inst->messagesEnabled = 1;
    return vfw::ICERR_OK;
  }
  const std::string folder = settings::outputFolder(s);
  record::Created c = record::create(folder, platform::wallClockSeconds());
  switch (c.error) {
    case record::CreateError::kNone:
      break;
    case record::CreateError::kFolderMissing:
      say(inst, "Output folder does not exist - check Tessaron Configuration");
      return vfw::ICERR_BADFORMAT;
    case record::CreateError::kPathTooLong:
      say(inst, "Output folder path is too long for Tessaron reference files - check Tessaron Configuration");
      return vfw::ICERR_BADFORMAT;
    case record::CreateError::kSubFolder:
      say(inst, "Could not create the folder " + c.path + " - check Tessaron Configuration");
      return vfw::ICERR_BADFORMAT;
    case record::CreateError::kFile:
    case record::CreateError::kHeader:
      say(inst, "Could not create the reference file " + c.path + " - check Tessaron Configuration");
      return vfw::ICERR_BADFORMAT;
  }
  std::memset(inst->referencePath, 0, sizeof inst->referencePath);
  std::memcpy(inst->referencePath, c.path.data(), c.path.size());
  inst->referenceFile = c.fd;
  inst->framesWritten = 0;
  inst->frameBytes = 0;
  inst->referenceFrames = 0;
  inst->referenceBytes = 0;
  inst->messagesEnabled = 1;
  return vfw::ICERR_OK;
}

intptr_t CXEND(common::CodecInstance* inst) {
  common::logLine(" CXEND Called\n");
  {
    platform::Lock lock(common::codecMutex());
    picture::SharedBuffers& sb = picture::sharedBuffers();
    platform::releaseLarge(sb.fastBuffer, picture::kFastBufferBytes);
    sb.fastBuffer = nullptr;
    sb.fastWritePosition = 0;
    // The frame buffers and the stretch's line buffers stay: the next render or
    // playback of the process uses them again.
  }
  const std::string path = inst->referencePath;
  if (!finishReference(inst)) {
    say(inst, "Could not complete the reference file " + path + " - disk full?");
    return vfw::ICERR_ERROR;
  }
  return vfw::ICERR_OK;
}

void releaseCompressInstance(common::CodecInstance* inst) {
  if (inst) finishReference(inst);
}

intptr_t CX(common::CodecInstance* inst, vfw::ICCOMPRESS* params) {
  common::logLine(" CX Called");
  if (!params || !params->lpbiOutput || !params->lpbiInput || !params->lpInput || !params->lpOutput)
    return vfw::ICERR_BADFORMAT;
  vfw::BITMAPINFOHEADER* out = params->lpbiOutput;
  const vfw::BITMAPINFOHEADER* in = params->lpbiInput;
  const settings::CodecSettings& s = settings::codecSettings();

  // Format from the output size.
  const int W = out->biWidth;
  const int H = out->biHeight < 0 ? -out->biHeight : out->biHeight;
  int formatIndex = 0;
  if (H == 1080) {
    if (W == 1440)
      formatIndex = 3;
    else if (W == 1280)
      formatIndex = 1;
    else if (W == 1920)
      formatIndex = s.system50 ? 3 : 1;
    else {
      say(inst, format("Tessaron cannot output %d x %d frame size, use standard HD frame sizes", W, H));
      return vfw::ICERR_BADFORMAT;
    }
  } else if (H == 720) {
    formatIndex = s.system50 ? 4 : 2;
  } else {
    say(inst, "Frame size must be 1080 or 720 lines high");
    return vfw::ICERR_BADFORMAT;
  }

  // Input pictures: 24- or 32-bit RGB, bottom-up or top-down.
  const int inWidth = in->biWidth;
  const int inHeight = in->biHeight;
  const int inRows = inHeight < 0 ? -inHeight : inHeight;
  const int bitCount = in->biBitCount;
  if (!acceptedDepth(bitCount)) {
    say(inst, "Tessaron can only compress 24-bit or 32-bit RGB pictures");
    return vfw::ICERR_BADFORMAT;
  }
  const int bytesPerPixel = bitCount / 8;

  // Conversions the encoder can make: widths only, the rows must match.
  if (inRows != H || inWidth != W) {
    const bool is720 = formatIndex == 2 || formatIndex == 4;
    const bool allowed = inRows == H && ((inWidth == 1280 && W == 1920 && formatIndex == 1) ||
                                         (inWidth == 1440 && W == 1920 && formatIndex == 3) ||
                                         (inWidth == 1280 && W == 960 && is720) ||
                                         (inWidth == 960 && W == 1280 && is720));
    if (!allowed) {
      say(inst, format("Tessaron cannot resize from %d x %d to %d x %d frame size, use the same frame size as "
                       "the project settings",
                       inWidth, inHeight, W, H));
      return vfw::ICERR_BADFORMAT;
    }
  }
  const bool standard = (H == 720 && (W == 1280 || W == 960)) ||
                        (H == 1080 && (W == 1280 || W == 1440 || W == 1920));
  if (!standard) {
    say(inst, format("Tessaron cannot output %d x %d frame size, use standard HD frame sizes", W, H));
    return vfw::ICERR_BADFORMAT;
  }

  platform::Lock lock(common::codecMutex());
  picture::SharedBuffers& sb = picture::sharedBuffers();
  sb.tempFourthClear = 0;  // the proxy's reduction and the encoder's stretch write tempBuffer
  const bool red = s.red != 0;
  const bool selfContained = s.selfContained || s.fastRender;
  const bool fullQuality = s.blue || !s.fastRender;
  const bool rotate = s.rotate180 != 0;
  const int32_t frameBytes = kFrameBytes[formatIndex];
  const auto* picture = static_cast<const uint8_t*>(params->lpInput);
  auto* output = static_cast<uint8_t*>(params->lpOutput);

  if (red && selfContained) {
    say(inst,
        "Self-contained AVI's or \"Fast Render\" cannot be rendered in Tessaron Red,\r\ncheck configuration or "
        "change quality level");
    return vfw::ICERR_BADFORMAT;
  }
  const bool reference = !selfContained && !red;
  if (reference && inst->referenceFile < 0) {
    say(inst, "Tessaron has no reference file for this render - start the render again");
    return vfw::ICERR_BADFORMAT;
  }

  // Proxy picture at the start of the host's buffer.
  int32_t proxyBytes = 0;
  if (!selfContained) {
    if (!ensureBuffer(sb.tempBuffer, picture::kTempBufferBytes, kTempRetry)) {
      say(inst, kNoMemory);
      return vfw::ICERR_BADFORMAT;
    }
    const int pw = proxyWidthOf(inWidth), ph = proxyHeightOf(inHeight);
    reducePicture(sb.tempBuffer, picture, pw, ph, inWidth, inHeight, bytesPerPixel);
    // The host's buffer holds at least what ICM_COMPRESS_GET_SIZE answered for this input.
    const size_t room = std::max<size_t>(out->biSizeImage, size_t(CXGETSIZE(in)));
    const size_t capacity = room > size_t(record::kTailBytes) ? room - record::kTailBytes : 0;
    common::StageNotices notices;
    const ProxyResult proxied = encodeProxy(output, capacity, sb.tempBuffer, pw, ph, 4, formatIndex, &notices);
    common::showStageNotices(notices);
    switch (proxied) {
      case ProxyResult::kDone:
        break;
      case ProxyResult::kThreadFailed:
        platform::messageBox(kNoEncodeThread, "Tessaron", vfw::MB_OK);
        return vfw::ICERR_BADFORMAT;
      case ProxyResult::kNoMemory:
        say(inst, kNoMemory);
        return vfw::ICERR_MEMORY;
      case ProxyResult::kTooLarge:
        say(inst, kBufferTooSmall);
        return vfw::ICERR_BADFORMAT;
    }
    proxyBytes = proxySize(output);
    std::memset(output + proxyBytes, 0, record::kTailBytes);
  }

  // The DVCPRO HD frame.
  if (!red) {
    const bool haveFrame = ensureBuffer(sb.frameBuffer, picture::kFrameBufferBytes, kFrameRetry);
    const bool haveTemp = ensureBuffer(sb.tempBuffer, picture::kTempBufferBytes, kTempRetry);
    if (!haveFrame || !haveTemp) {
      say(inst, kNoMemory);
      return vfw::ICERR_BADFORMAT;
    }
    const uint8_t* reused = reusableFrame(picture, inWidth, inHeight, bitCount, formatIndex);
    common::StageNotices notices;  // filled by the encoder before `encoded` reads it
    if (selfContained) {
      if (out->biSizeImage < uint32_t(frameBytes)) {
        say(inst, kBufferTooSmall);
        return vfw::ICERR_BADFORMAT;
      }
      if (reused)
        std::memcpy(output, reused, size_t(frameBytes));
      else if (!encoded(encodeFrame(output, sb.tempBuffer, picture, inWidth, inHeight, formatIndex, bytesPerPixel,
                                    rotate, fullQuality, &notices),
                        notices))
        return vfw::ICERR_BADFORMAT;
      out->biBitCount = 24;
      out->biSizeImage = uint32_t(frameBytes);
    } else {
      const uint8_t* frame = reused;
      if (!frame) {
        if (!encoded(encodeFrame(sb.frameBuffer, sb.tempBuffer, picture, inWidth, inHeight, formatIndex,
                                 bytesPerPixel, rotate, fullQuality, &notices),
                     notices))
          return vfw::ICERR_BADFORMAT;
        frame = sb.frameBuffer;
      }
      int64_t offset = 0;
      if (!record::appendFrame(inst->referenceFile, frame, frameBytes, offset)) {
        say(inst, std::string("Could not write to the reference file ") + inst->referencePath + " - disk full?");
        return vfw::ICERR_ERROR;
      }
      inst->frameBytes = frameBytes;
      ++inst->referenceFrames;
      inst->referenceBytes += uint64_t(frameBytes);
      // A render that is killed leaves a header that counts its frames.  A failed
      // update is not the frame's failure: the frame is in the file, and the
      // render's end writes the header again (and says so if that fails).
      (void)record::recordFrames(inst->referenceFile, inst->referenceFrames, inst->referenceBytes);

      // RecordTail: masked offset, path, trailer.
      uint8_t* tail = output + proxyBytes;
      const uint64_t masked = uint64_t(offset) ^ record::offsetMask(output);
      record::putLe32(tail, uint32_t(masked));
      record::putLe32(tail + 4, uint32_t(masked >> 32));
      const size_t pathLength = strnlen(inst->referencePath, record::kPathFieldBytes - 1);
      std::memcpy(tail + 8, inst->referencePath, pathLength);  // the rest of the field stays zero
      const uint8_t trailer[6] = {1, 0, 4, uint8_t(formatIndex), 0, 0};
      std::memcpy(tail + 8 + record::kPathFieldBytes, trailer, sizeof trailer);
    }
  }
  if (!selfContained) {
    out->biBitCount = 24;
    out->biSizeImage = uint32_t(proxyBytes + record::kTailBytes);
  }
  // Every frame stands alone (a whole DVCPRO HD frame, or a record naming one):
  // hosts that index by this flag can then seek to any frame.
  if (params->lpdwFlags) *params->lpdwFlags = vfw::AVIIF_KEYFRAME;
  ++inst->framesWritten;
  return vfw::ICERR_OK;
}

}  // namespace tsr::compress
