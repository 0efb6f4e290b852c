// Tessaron stretch stage.
//
// Decode direction: the segment decoders leave the picture in tempBuffer at the
// coded width (1280, 1440 or 960).  Each row is converted from planar Y/Cr/Cb to
// packed RGB where needed, mirrored for a 180-degree rotation, sharpened and
// widened to the display width (1920 or 1280) in the host's bitmap.
// Encode direction: the host's picture is mirrored, sharpened and narrowed to
// the coded width in tempBuffer.
//
// Rows are shared among WorkerCount threads, which take runs of rows from one
// counter (or, in a frame decode, from the decoder's job queue); each worker
// slot owns three line buffers that live for the process.
// Row k of the destination is made from row k of the source; both use the same
// pitch.  Every stage limits the pixels it touches to what the rows it reads
// and writes hold, so a picture of unexpected width is left unfinished rather
// than written past.
//
// The row steps are the kernel table's (stretch_dsp.h): this file holds the
// scalar entries, which define the bytes, the table's init and the row passes
// that put the steps together.
#include "picture/stretch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dvcprohd/dvcprohd.h"
#include "picture/stretch_dsp.h"
#include "picture/stretch_rows.h"
#include "platform/cpu.h"
#include "platform/deal.h"
#include "platform/platform.h"

namespace tsr::picture {

using namespace stretch;

namespace {

struct StretchJob {
  StretchParams p;
  uint8_t* line[3] = {nullptr, nullptr, nullptr};
  // The line buffers live as long as the library: a host that unloads the
  // codec gets them back.
  ~StretchJob() {
    for (uint8_t* l : line) platform::release(l);
  }
};
StretchJob gJobs[dv::kWorkerSlots];

int codedWidthOf(int f) { return f == 1 ? 1280 : (f == 3 ? 1440 : 960); }

int rowPitch(int width, int bytesPerPixel, bool yuy2) {
  if (yuy2) return width * 2;
  int pitch = width * bytesPerPixel;
  if (bytesPerPixel == 3) pitch = (pitch + 3) & ~3;
  return pitch;
}

// ---- Scalar entries ---------------------------------------------------------------

template <int BPP>
void mirrorScalar(uint8_t* out, const uint8_t* in, int n) {
  mirrorRowScalar(out, in, n, BPP);
}

void packTo24Scalar(uint8_t* out, const uint8_t* in, int n) {
  for (int i = 0; i < n; ++i) std::memcpy(out + 3 * i, in + 4 * i, 3);
}

void widenRow32to24Scalar(uint8_t* out, uint8_t* scratch, const uint8_t* in, int n, int width, int formatIndex) {
  widenRow<4>(scratch, in, n, width, formatIndex);
  packTo24Scalar(out, scratch, width);
}

void mirrorTo24Scalar(uint8_t* out, uint8_t*, const uint8_t* in, int n) {
  for (int i = 0; i < n; ++i) std::memcpy(out + 3 * i, in + 4 * (n - 1 - i), 3);
}

template <int BPP>
void sharpenEncodeScalar(uint8_t* out, const uint8_t* in, int n) {
  sharpenEncodeRowFrom<BPP>(out, in, n, 0);
}

template <int BPP>
void narrowScalar(uint8_t* out, const uint8_t* in, int n, int c, int formatIndex) {
  if (c <= 0 || n <= 0) return;
  narrowRowFrom<BPP>(out, in, n, c, formatIndex, 0, 0);
}

// Mirror of n pixel pairs; each pair's two luma bytes change places (in place
// when out == in).
void mirrorPairsScalar(uint8_t* out, const uint8_t* in, int n) {
  auto put = [](uint8_t* d, const uint8_t* s) {
    const uint8_t y0 = s[0], u = s[1], y1 = s[2], v = s[3];
    d[0] = y1;
    d[1] = u;
    d[2] = y0;
    d[3] = v;
  };
  if (out == in) {
    uint8_t t[4];
    for (int i = 0; i < n / 2; ++i) {
      uint8_t* a = out + 4 * i;
      uint8_t* b = out + 4 * (n - 1 - i);
      std::memcpy(t, a, 4);
      put(a, b);
      put(b, t);
    }
    if (n & 1) put(out + 4 * (n / 2), out + 4 * (n / 2));
    return;
  }
  for (int i = 0; i < n; ++i) put(out + 4 * i, in + 4 * (n - 1 - i));
}

void widenPairsScalar(uint8_t* out, const uint8_t* in, int n, int outPairs, int formatIndex) {
  widenPairsFrom(out, in, n, outPairs, formatIndex, 0);
}

constexpr StretchDsp kScalar = {
    &convertRow<4>,
    {&mirrorScalar<3>, &mirrorScalar<4>},
    {&sharpenDecodeRow<3>, &sharpenDecodeRow<4>},
    &widenRow<4>,
    &widenRow<3>,
    &widenRow32to24Scalar,
    &packTo24Scalar,
    &mirrorTo24Scalar,
    nullptr,
    false,
    {&sharpenEncodeScalar<3>, &sharpenEncodeScalar<4>},
    {&narrowScalar<3>, &narrowScalar<4>},
    &mirrorPairsScalar,
    &widenPairsScalar,
};

constinit StretchDsp gDsp = kScalar;
void fillTable(unsigned flags);
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);

// ---- Row passes ----------------------------------------------------------------

void mirrorRow(const StretchDsp& d, uint8_t* out, const uint8_t* in, int n, int bpp) {
  if (out != in)
    d.mirror[bpp - 3](out, in, n);
  else
    mirrorRowScalar(out, in, n, bpp);
}

// 24-bit Blue rows through the 32-bit line buffers.
void decodeRowWide24(const StretchDsp& d, const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  const int pitch = rowPitch(p.width, 3, false);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  const int n = std::min({codedWidthOf(p.formatIndex), p.width, kLinePixels}) & ~7;
  if (d.convertSharpen && p.stretch && n >= 34) {
    d.convertSharpen(job.line[2], job.line[0], job.line[1], in, p.width, n, p.rotate180);
    return d.widen32to24(dst, job.line[0], job.line[2], n, p.width, p.formatIndex);
  }
  uint8_t* cur = job.line[0];
  d.convert32(cur, in, p.width, n);
  if (p.rotate180) {
    if (!p.stretch) return d.mirrorTo24(dst, job.line[1], cur, n);
    mirrorRow(d, job.line[1], cur, n, 4);
    cur = job.line[1];
  }
  if (!p.stretch) return d.pack24(dst, cur, n);
  d.sharpenDecode[1](job.line[2], cur, n);
  d.widen32to24(dst, job.line[0], job.line[2], n, p.width, p.formatIndex);
}

template <int BPP>
void decodeRow(const StretchDsp& d, const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  if (BPP == 3 && p.fullQuality && p.scale == 1 && p.width <= kLinePixels && d.rows24Through32)
    return decodeRowWide24(d, job, k);
  const int pitch = rowPitch(p.width, BPP, false);
  const int c = codedWidthOf(p.formatIndex);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  // Coded pixels present in the row: at most the row's width and a line buffer.
  int n = p.fullQuality ? c / std::max(1, p.scale) : p.width;
  n = std::min({n, p.width, kLinePixels});
  if (BPP == 4 && d.convertSharpen && p.fullQuality && p.scale == 1 && p.stretch && (n & ~7) >= 34) {
    d.convertSharpen(job.line[2], job.line[0], job.line[1], in, p.width, n & ~7, p.rotate180);
    return d.widen32(dst, job.line[2], n & ~7, p.width, p.formatIndex);
  }

  if (p.fullQuality && p.scale == 1) {
    const int m = n & ~7;
    uint8_t* out = (p.stretch || p.rotate180) ? job.line[0] : dst;
    if (BPP == 4)
      d.convert32(out, in, p.width, m);
    else
      convertRow<BPP>(out, in, p.width, m);
    n = m;
    in = out;
  }
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[1] : dst;
    mirrorRow(d, out, in, n, BPP);
    in = out;
  }
  if (!p.stretch) return;
  if (p.scale == 1) {
    d.sharpenDecode[BPP - 3](job.line[2], in, n);
    in = job.line[2];
  }
  if (BPP == 4)
    d.widen32(dst, in, n, p.width, p.formatIndex);
  else
    d.widen24(dst, in, n, p.width, p.formatIndex);
}

template <int BPP>
void encodeRow(const StretchDsp& d, const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  const int pitch = rowPitch(p.width, BPP, false);
  const int c = std::min(codedWidthOf(p.formatIndex), p.width);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  const int n = std::min(p.width, kLinePixels);
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[0] : dst;
    mirrorRow(d, out, in, p.stretch ? n : c, BPP);
    in = out;
  }
  if (!p.stretch) return;
  if (p.fullQuality) {
    d.sharpenEncode[BPP - 3](job.line[1], in, n);
    in = job.line[1];
  }
  d.narrow[BPP - 3](dst, in, n, c, p.formatIndex);
}

void yuy2Row(const StretchDsp& d, const StretchJob& job, int k) {
  const StretchParams& p = job.p;
  if (!p.decodeDirection) return;  // the encoder leaves YUY2 rows alone
  const int pitch = rowPitch(p.width, 2, true);
  const int c = codedWidthOf(p.formatIndex);
  const uint8_t* in = p.source + size_t(k) * pitch;
  uint8_t* dst = p.destination + size_t(k) * pitch;
  int n = p.fullQuality ? c / std::max(1, p.scale) : p.width;
  n = std::min({n, p.width, kLinePixels * 2}) / 2;
  if (p.rotate180) {
    uint8_t* out = p.stretch ? job.line[0] : dst;
    if (out != in)
      d.mirrorPairs(out, in, n);
    else
      mirrorPairsScalar(out, in, n);
    in = out;
  }
  if (!p.stretch) return;
  d.widenPairs(dst, in, n, p.width / 2, p.formatIndex);
}

void rowsOfSlot(int m, int firstRow, int lastRow) {
  const StretchDsp& d = gDsp;
  const StretchJob& job = gJobs[m];
  const StretchParams& p = job.p;
  for (int k = firstRow; k <= lastRow; ++k) {
    if (p.yuy2)
      yuy2Row(d, job, k);
    else if (p.decodeDirection)
      p.bytesPerPixel == 4 ? decodeRow<4>(d, job, k) : decodeRow<3>(d, job, k);
    else
      p.bytesPerPixel == 4 ? encodeRow<4>(d, job, k) : encodeRow<3>(d, job, k);
  }
}

// Fills slot m and gives it its line buffers; false when one cannot be had.
bool setUpStretchJob(int m, const StretchParams& p) {
  StretchJob& job = gJobs[m];
  job.p = p;
  for (uint8_t*& line : job.line) {
    if (!line) line = static_cast<uint8_t*>(platform::allocate(kLineBytes));
    if (!line) return false;
  }
  return true;
}

}  // namespace

void stretchDspInit(StretchDsp& dsp, unsigned cpuFlags) {
  dsp = kScalar;
#if TSR_X86
  if (cpuFlags & platform::kCpuSse2) stretch::initSse2(dsp);
  if (cpuFlags & platform::kCpuAvx2) stretch::initAvx2(dsp);
#endif
}

namespace {
void fillTable(unsigned flags) { stretchDspInit(gDsp, flags); }
}  // namespace

const StretchDsp& stretchDsp() { return gDsp; }

bool prepareStretch(const StretchParams& p, int slots) {
  if (!dv::isValidFormat(p.formatIndex)) return false;
  if (!p.yuy2 && p.bytesPerPixel != 3 && p.bytesPerPixel != 4) return false;
  const int n = std::clamp(slots, 1, dv::kWorkerSlots);
  for (int m = 0; m < n; ++m)
    if (!setUpStretchJob(m, p)) return false;
  return true;
}

void stretchRows(int slot, int firstRow, int lastRow) {
  const StretchJob& job = gJobs[slot];
  if (!job.p.destination || !job.p.source) return;
  rowsOfSlot(slot, std::max(firstRow, 0), std::min(lastRow, job.p.height - 1));
}

StretchResult runStretch(const StretchParams& p) {
  if (!p.destination || !p.source || p.height <= 0 || p.width <= 0) return StretchResult::kDone;
  const int n = std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots);
  if (!prepareStretch(p, n)) return StretchResult::kRefused;
  // Members take runs of rows from one queue (a deal of one list), so one the
  // system schedules late leaves its share to the others instead of holding
  // up the pass.
  const int run = std::max(1, p.height / (8 * n));
  platform::Deal runs;
  runs.dealRound((p.height + run - 1) / run, 1);
  auto member = [&runs, run](int m) {
    for (int list = runs.firstList(m), r; (r = runs.take(list)) >= 0;) stretchRows(m, r * run, r * run + run - 1);
  };
  return platform::runTeam(n, member) ? StretchResult::kDone : StretchResult::kNoThread;
}

void releaseStretchLineBuffers() {
  for (StretchJob& job : gJobs)
    for (uint8_t*& line : job.line) {
      platform::release(line);
      line = nullptr;
    }
}

}  // namespace tsr::picture
