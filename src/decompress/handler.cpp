// Tessaron decompress frame handler and its session bracket.
//
// DX turns one input frame (a self-contained DVCPRO HD frame or a
// ReferenceRecord) into the host's output bitmap at the fidelity level in
// effect.  It never reports a failure to the host: whatever goes wrong ends in
// the error screen drawn over the output, and the call answers ICERR_OK.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "decompress/decompress.h"
#include "picture/buffers.h"
#include "decompress/frame_decode.h"
#include "picture/proxy_scaler.h"
#include "record/proxy.h"
#include "decompress/reference_reader.h"
#include "record/reference_record.h"
#include "directshow/green.h"
#include "dvcprohd/dvcprohd.h"
#include "overlay/overlay.h"
#include "settings/settings.h"

namespace tsr::decompress {

intptr_t DXBEGIN(common::CodecInstance* inst, vfw::ICDECOMPRESSEX* params) {
  common::logLine(" DXBEGIN Called:");
  {
    platform::Lock lock(common::codecMutex());
    // A file left open by an earlier session of this instance is closed, not leaked.
    closeDecodeFile(inst);
  }
  const intptr_t r = DXQUERY(params);
  if (r != vfw::ICERR_OK) return r;
  vfw::BITMAPINFOHEADER* dst = params ? params->lpbiDst : nullptr;
  if (dst && dst->biSizeImage == 0)
    dst->biSizeImage = uint32_t(int64_t(dst->biWidth) * std::llabs(int64_t(dst->biHeight)) * (dst->biBitCount / 8));
  return vfw::ICERR_OK;
}

intptr_t DXEND(common::CodecInstance* inst) {
  common::logLine(" DXEND Called\n");
  platform::Lock lock(common::codecMutex());
  closeDecodeFile(inst);
  picture::SharedBuffers& sb = picture::sharedBuffers();
  platform::releaseLarge(sb.frameBuffer, picture::kFrameBufferBytes);
  platform::releaseLarge(sb.tempBuffer, picture::kTempBufferBytes);
  sb.frameBuffer = nullptr;
  sb.tempBuffer = nullptr;
  sb.tempFourthClear = 0;
  return vfw::ICERR_OK;
}

void releaseDecompressInstance(common::CodecInstance* inst) {
  if (!inst) return;
  platform::Lock lock(common::codecMutex());
  closeDecodeFile(inst);
}

namespace {
// The input size assumed when the host gives none: larger than any frame or record.
constexpr size_t kUnknownInputBytes = size_t(1) << 30;


constexpr const char* kBadFormat = "Bad format in video data block, AVI File corrupted?";
constexpr const char* kFrameBufferMissing = "FrameBuffer could not be allocated -- out of memory?";

// The three lines of the error screen, collected while a frame is handled.
struct ErrorLines {
  std::string message, path, hint;
};

struct Output {
  uint8_t* bits;
  int width;
  int height;  // signed
  int bitCount;
};

void drawErrorScreen(const Output& out, const ErrorLines& e) {
  overlay::drawErrorScreen(out.bits, out.width, out.height, out.bitCount, "Tessaron Codec Error", e.message,
                           e.path, e.hint);
}

std::string hex(int hr) {
  char text[64];
  std::snprintf(text, sizeof text, "Green Graph failed, hr = 0x%X", unsigned(hr));
  return text;
}

// The flags one frame works with, read once after the reload and autoQuality.
struct Flags {
  bool blue, green, yellow, red, rotate180, burnTimecode, burnSourceFile, markFidelity, suppressRecomp;
};

Flags readFlags(const settings::CodecSettings& s) {
  return Flags{s.blue != 0,         s.green != 0,          s.yellow != 0,
               s.red != 0,          s.rotate180 != 0,      s.burnTimecode != 0,
               s.burnSourceFile != 0, s.markFidelity != 0, s.suppressRecomp != 0};
}

// Each buffer missing is allocated, so one refused allocation does not keep
// the other buffer from being retried on the next frame.
bool allocateFrameBuffers(picture::SharedBuffers& sb) {
  if (!sb.frameBuffer) sb.frameBuffer = static_cast<uint8_t*>(platform::allocateLarge(picture::kFrameBufferBytes));
  if (!sb.tempBuffer) sb.tempBuffer = static_cast<uint8_t*>(platform::allocateLarge(picture::kTempBufferBytes));
  return sb.frameBuffer && sb.tempBuffer;
}

void putLe16(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Everything DX does once it holds CodecMutex.  Returns false to draw the
// error screen with the collected lines.
struct FrameJob {
  common::CodecInstance* inst;
  const vfw::ICDECOMPRESSEX* params;
  Output out;
  int ratio;
  bool yuy2;
  bool isRecord;
  record::RecordView record;
  bool recordOk;
  const uint8_t* input;
  size_t inputBytes;
  Flags f;
  ErrorLines e;
  int frameFormatIndex = 0;  // FormatIndex found by the classification (0: none)

  bool decode(const uint8_t* frame, size_t frameBytes, int formatIndex) {
    picture::SharedBuffers& sb = picture::sharedBuffers();
    if (f.green) {
      directshow::GreenMessage message;
      const int hr = directshow::GreenDecode(frame, formatIndex, yuy2, ratio, out.width, out.bits, out.bitCount / 8,
                                             f.rotate180, std::abs(out.height), &message);
      if (message.format)
        platform::messageBox(directshow::greenMessageText(message).c_str(), directshow::kGreenCaption,
                             vfw::MB_OK | vfw::MB_ICONERROR);
      if (hr != 0) {
        e.message = hex(hr);
        e.hint = "Check P2 Viewer and Tessaron installation";
        return false;
      }
      return true;
    }
    // The decoders read the whole frame of the format its own header names.
    if (frameBytes < 452 ||
        size_t(dv::FormatTable[dv::formatIndexOfFrame(frame, params->lpbiSrc->biHeight)].frameBytes) > frameBytes) {
      e.message = kBadFormat;
      return false;
    }
    // A frame that could not be finished (a thread that did not start, an
    // output that cannot hold the picture) is not handed back as a picture.
    // What the decode met is told in the order it met it: the processor, the
    // buffers its segments went without, the worker that did not start.
    common::StageNotices notices;
    const DecodeResult r = FrameDecode(params->lpbiDst, out.bits, params->lpbiSrc, frame, frameBytes, sb.tempBuffer,
                                       picture::kTempBufferBytes, yuy2, f.blue, f.rotate180, &sb.tempFourthClear,
                                       &notices);
    common::showStageNotices(notices);
    if (r == DecodeResult::kNoThread) platform::messageBox("Could not create Decode thread", "Tessaron", vfw::MB_OK);
    return r == DecodeResult::kDone;
  }

  bool run() {
    picture::SharedBuffers& sb = picture::sharedBuffers();
    if (yuy2 && !f.blue && !f.green && !f.yellow) {
      e.message = "Windows Media Player in YUV Mode: restart in Tessaron Red";
      e.hint = "To playback in Tessaron Red";
      return false;
    }
    if (!allocateFrameBuffers(sb)) {
      e.message = "Could not allocate memory for buffers";
      e.hint = "Check memory usage and restart application";
      return false;
    }
    // This frame's own FormatIndex: the shared currentFormatIndex may already
    // hold another instance's by the time this call has the mutex.
    int formatIndex = frameFormatIndex;
    const uint8_t* compressed = input;
    if (!isRecord) {
      // A frame is decoded (and kept for recompression) as the system its VAUX
      // pack names, which may not be the one its DSF bit says; the whole frame
      // of that format must be there.
      if (inputBytes >= 452) formatIndex = dv::formatIndexOfFrame(input, params->lpbiSrc->biHeight);
      if (inputBytes < 452 || !dv::isValidFormat(formatIndex) ||
          inputBytes < size_t(dv::FormatTable[formatIndex].frameBytes)) {
        e.message = kBadFormat;
        return false;
      }
      if (!decode(input, inputBytes, formatIndex)) return false;
    } else if (f.red) {
      if (!proxy()) return false;
    } else {
      if (!reference(formatIndex)) return false;
      compressed = sb.frameBuffer;
    }

    if (!f.red && (f.burnTimecode || f.burnSourceFile))
      overlay::burnIn(out.bits, compressed, out.height, out.width, out.bitCount, e.path, f.burnTimecode,
                      f.burnSourceFile);
    if (!((f.red && isRecord) || f.blue) && f.markFidelity)
      overlay::drawFidelityMark(out.bits, out.width, out.height, out.bitCount,
                                f.green ? overlay::Level::Green : overlay::Level::Yellow);
    if (!f.suppressRecomp || f.red) return true;
    return keepForRecompression(compressed, formatIndex);
  }

  // Red: the record's own proxy picture.
  bool proxy() {
    picture::SharedBuffers& sb = picture::sharedBuffers();
    if (!recordOk) {
      e.message = kBadFormat;
      return false;
    }
    const uint8_t* source = input;
    if (record.compressed) {
      if (!sb.frameBuffer) sb.frameBuffer = static_cast<uint8_t*>(platform::allocateLarge(picture::kFrameBufferBytes));
      if (!sb.frameBuffer) {
        e.message = kFrameBufferMissing;
        return false;
      }
      if (record.proxyWidth <= 0 || record.proxyHeight <= 0) {
        e.message = kBadFormat;
        return false;
      }
      common::StageNotices notices;
      const bool decoded =
          record::decodeProxy(sb.frameBuffer, picture::kFrameBufferBytes, input, inputBytes, &notices.oldProcessor);
      common::showStageNotices(notices);
      if (!decoded) {
        e.message = kBadFormat;
        return false;
      }
      source = sb.frameBuffer;
    }
    picture::proxyScaler(out.bits, source, out.width, out.height, record.proxyWidth, record.proxyHeight, out.bitCount,
                         3, f.rotate180, f.markFidelity);
    return true;
  }

  // Blue, Green, Yellow for a record: the frame from the file it names.
  bool reference(int formatIndex) {
    picture::SharedBuffers& sb = picture::sharedBuffers();
    if (!recordOk) {
      e.message = kBadFormat;
      return false;
    }
    const record::TailView tail = record::readTail(input, inputBytes, record);
    if (tail.path[0] == '0') return false;  // title only
    if (!tail.pathTerminated) {
      e.message = kBadFormat;
      return false;
    }
    const std::string path(tail.path, tail.pathLength);
    e.path = path;
    const int frameBytes = dv::FormatTable[formatIndex].frameBytes;
    if (!sb.frameBuffer || !sb.tempBuffer) {
      e.message = kFrameBufferMissing;
      return false;
    }
    FetchResult r = fetchReferencedFrame(inst, path, tail.offset, sb.frameBuffer, frameBytes);
    if (!r.ok) {
      e.message = r.message;
      e.hint = r.hint;
      return false;
    }
    return decode(sb.frameBuffer, size_t(frameBytes), formatIndex);
  }

  // "Supress Recomp": the compressed frame beside the signature of its picture.
  bool keepForRecompression(const uint8_t* compressed, int formatIndex) {
    picture::SharedBuffers& sb = picture::sharedBuffers();
    if (!sb.fastBuffer) {
      sb.fastBuffer = static_cast<uint8_t*>(platform::allocateLarge(picture::kFastBufferBytes));
      sb.fastWritePosition = 0;
      if (!sb.fastBuffer) {
        e.message = "FastBuffer could not be allocated -- out of memory?";
        return false;
      }
    }
    if ((out.bitCount == 24 || out.bitCount == 32) && ratio == 1) {
      uint8_t* slot = sb.fastBuffer + sb.fastWritePosition;
      const uint64_t sig = picture::pictureSignature(out.bits, out.width, std::abs(out.height), out.bitCount);
      for (int i = 0; i < 8; ++i) slot[i] = uint8_t(sig >> (8 * i));
      putLe16(slot + 8, formatIndex);
      putLe16(slot + 10, out.width);
      putLe16(slot + 12, out.height);
      putLe16(slot + 14, out.bitCount);
      std::memcpy(slot + 16, compressed, size_t(dv::FormatTable[formatIndex].frameBytes));
      sb.fastWritePosition += picture::kFastSlotBytes;
      if (sb.fastWritePosition > 2 * picture::kFastSlotBytes) sb.fastWritePosition = 0;
    }
    return true;
  }
};

}  // namespace

intptr_t DX(common::CodecInstance* inst, vfw::ICDECOMPRESSEX* params) {
  if (!inst || !params || !params->lpbiSrc || !params->lpbiDst || !params->lpSrc || !params->lpDst)
    return vfw::ICERR_OK;
  const vfw::BITMAPINFOHEADER& src = *params->lpbiSrc;
  const vfw::BITMAPINFOHEADER& dst = *params->lpbiDst;
  const int64_t srcHeight = std::llabs(int64_t(src.biHeight));
  const Output out{static_cast<uint8_t*>(params->lpDst), dst.biWidth, dst.biHeight, dst.biBitCount};
  // Nothing can be drawn into an empty output or one of a bit count the codec
  // does not produce (negotiation offers 16, 24 and 32 only).
  if (out.width <= 0 || out.height == 0 || out.height == INT32_MIN) return vfw::ICERR_OK;
  if (out.bitCount != 16 && out.bitCount != 24 && out.bitCount != 32) return vfw::ICERR_OK;

  const int ratio = int(srcHeight / out.height);
  const bool yuy2 = out.bitCount == 16;
  common::sixteenBitOutputFlag().store(yuy2 ? 1 : 0, std::memory_order_relaxed);

  settings::CodecSettings& settings = settings::codecSettings();
  const int64_t now = platform::wallClockSeconds();
  if (now - inst->lastSettingsReload > 0) {
    inst->lastSettingsReload = now;
    settings::loadSettings(settings);
  }
  if (settings.autoQuality) {
    const int r = std::abs(ratio);
    if (r == 1 && !yuy2) {
      settings.blue = 1, settings.green = 0, settings.yellow = 0;
    } else if (r == 2 && !yuy2) {
      settings.green = 1, settings.blue = 0, settings.yellow = 0;
    } else {
      settings.yellow = 1, settings.blue = 0, settings.green = 0;
    }
  }

  // Input kind.
  const auto* input = static_cast<const uint8_t*>(params->lpSrc);
  // A host that leaves the input's size at 0 is trusted as the frame itself
  // says (its format's frame size, a record's own proxy size); a given size
  // bounds every read.
  const size_t inputBytes = src.biSizeImage ? size_t(src.biSizeImage) : kUnknownInputBytes;
  FrameJob job{inst, params, out, ratio, yuy2, false, {}, false, input, inputBytes, {}, {}};
  if (inputBytes >= 3 && record::isReferenceRecord(input)) {
    job.isRecord = true;
    job.recordOk = false;
  }
  const Flags flags = readFlags(settings);
  if (job.isRecord) {
    job.recordOk = record::parseRecord(input, inputBytes, !flags.red, job.record) == record::RecordCheck::Ok;
    const int f = record::recordFormatIndex(input);
    if (dv::isValidFormat(f)) {
      common::currentFormatIndex().store(f, std::memory_order_relaxed);
      job.frameFormatIndex = f;
    }
  } else if (inputBytes >= 4) {
    int f = srcHeight == 720 ? 2 : 1;
    if (input[3] & 0x80) f = srcHeight == 720 ? 4 : 3;
    common::currentFormatIndex().store(f, std::memory_order_relaxed);
    job.frameFormatIndex = f;
  }

  platform::Lock lock(common::codecMutex());
  job.f = flags;
  if (!job.isRecord && inputBytes < 4) {
    job.e.message = kBadFormat;
    drawErrorScreen(out, job.e);
    return vfw::ICERR_OK;
  }
  if (!job.run()) drawErrorScreen(out, job.e);
  return vfw::ICERR_OK;
}

}  // namespace tsr::decompress
