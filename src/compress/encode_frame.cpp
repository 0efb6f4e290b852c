// Frame encoder: picture preparation (narrowing and rotation through the
// stretch stage), the worker team that encodes every channel's segments (each
// worker slot's units of every channel, in order, on the slot's carried QNOs),
// the non-video DIF blocks, and the timecode.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "common/common.h"
#include "compress/compress.h"
#include "compress/encoder.h"
#include "picture/buffers.h"
#include "picture/stretch.h"
#include "platform/deal.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace tsr::compress {
namespace {

struct EncodeJob {
  int firstUnit = 0, lastUnit = -1;
  int channels[4] = {0, 1, 2, 3}, channelCount = 4;
  const uint8_t* source = nullptr;
  uint8_t* destination = nullptr;
  int flip = 0, height = 0, width = 0, bytesPerPixel = 3, formatIndex = 1, fullQuality = 1;
};
EncodeJob gJobs[dv::kWorkerSlots];

// Video blocks of DIF sequence s of channel c that no segment address reaches,
// written as empty macroblocks so the frame holds no stale bytes.
void writeUnaddressedVideo(uint8_t* destination, int formatIndex, int c, int s) {
  uint8_t* seq = destination + channelBase(formatIndex, c) + 12000 * s;
  for (int b = 0; b < 135; ++b) writeEmptyVideoBlock(seq + videoBlockOffset(b), c, s, b);
}

// The non-video DIF blocks of channel c, and the parts of its DIF sequences no
// segment reaches: sequences 10 and 11 of 720/50, and the video blocks of
// sequence 11 in channels 1..3 of 1080/50.
void writeChannelRest(uint8_t* destination, int formatIndex, int c) {
  const int sequences = formatIndex == 3 ? 12 : 10;
  uint8_t* base = destination + channelBase(formatIndex, c);
  for (int s = 0; s < sequences; ++s) writeNonVideoBlocks(base + 12000 * s, c, s, formatIndex);
  if (formatIndex == 4) {
    for (int s = 10; s < 12; ++s) {
      writeNonVideoBlocks(base + 12000 * s, c, s, formatIndex);
      writeUnaddressedVideo(destination, formatIndex, c, s);
    }
  } else if (formatIndex == 3 && c >= 1) {
    writeUnaddressedVideo(destination, formatIndex, c, 11);
  }
}

// The segments of slot i in the order its encoder takes them: its units of
// every channel of the frame, channel after channel (for 1080/50 channels 1..3
// have no super-block row 11).
template <class F>
void forEachSegment(const EncodeJob& j, F&& f) {
  for (int ci = 0; ci < j.channelCount; ++ci) {
    const int c = j.channels[ci];
    for (int u = j.firstUnit; u <= j.lastUnit; ++u) {
      const int a = u / 27, k = u % 27;
      if (j.formatIndex == 3 && c >= 1 && a == 11) continue;
      f(c, a, k);
    }
  }
}

// One worker: the slot's own encoder walks its segments.
void encodeWorker(int i) {
  const EncodeJob& j = gJobs[i];
  SegmentEncoder& e = segmentEncoder(i);
  prepare(e, j.flip, j.height, j.width, j.bytesPerPixel, j.formatIndex, j.fullQuality);
  forEachSegment(j, [&](int c, int a, int k) { encodeSegment(e, c, a, k, j.destination, j.source); });
}

// ---- Several workers ------------------------------------------------------------
// A frame is one team.  When the picture needs narrowing or rotation, its
// workers first stretch it into tempBuffer in bands of rows, each with its own
// worker slot's line buffers, and wait for the last bands (every segment reads
// rows from all over the picture).  The bands are dealt round (worker m's are
// m, m + n, ..) and a worker whose own are done takes the others' still
// untaken, so each processor writes the same rows frame after frame unless the
// system holds a worker back.
//
// A slot's QNOs carry from each of its segments to the next, so its segments
// are coded one after another in their order: the slot's chain.  Loading a
// segment (pixels to weighted coefficients) depends on the picture alone, and
// writing its DIF blocks on its own codes alone, so those two stages are shared
// out: every worker first takes a chain of its own (worker m chain m, and a
// worker the system starts late leaves its chain to the first one free), and
// when no chain is left it loads segments ahead of the chains still running,
// writes the segments they have coded, and writes the non-video blocks.  A
// chain that finds its next segment not loaded loads it itself.  Each segment
// in flight has an encoder of its own (kRing per slot, reused in turn), so who
// runs which stage changes nothing in the bytes.
//
// The chains' costs follow the picture, so some end long before others.  A
// worker that finds no chain left takes the back half of the segments still
// ahead of the longest chain (its tail) and codes it on its own spare encoder,
// starting from a guess of the QNOs the chain will carry into it: the QNOs
// that segment was coded on in the frame before.  A segment's codes depend on
// its pixels and the QNOs carried into it alone, so when the chain reaches
// its tail it compares: the same QNOs, and every segment of the tail is what
// the chain would have coded.  Otherwise the chain codes the tail's segments
// again, in order, comparing at each one; it takes over as soon as the tail
// carries the same QNOs (carries from two starts soon meet), and it stops the
// tail's worker when it catches up with it.  Either way the bytes are the
// chain's.
constexpr int kRing = 4;
// A tail is split off only when it leaves both parts this many segments.
constexpr int kMinTail = 8;
// A worker without a chain that has found nothing to do this many times in a
// row (some microseconds) leaves the frame to the others: waiting on would take
// a processor from the chains on a busy machine.
constexpr int kHelperPatience = 64;
constexpr int kMaxSlotSegments = 4 * 324;
constexpr int kRowsPerBand = 8;

struct alignas(64) Counter {
  std::atomic<int> value{0};
};
struct alignas(64) Word {
  std::atomic<uint32_t> value{0};
};

// A segment in flight: its encoder, and which of the slot's segments it holds.
struct alignas(64) InFlight {
  SegmentEncoder e;
  std::atomic<int> loaded{-1};   // the slot's segment index whose load is done here
  std::atomic<int> written{-1};  // the index whose DIF blocks have been written from here
  bool empty = false;            // no storage: written empty, QNOs not chosen
};

struct SlotWork {
  // Segments 0..loads-1 taken for loading (low 16 bits), and the chain's end
  // (high 16 bits): total, or where a tail was split off.
  Word claims;
  Counter coded;   // segments 0..coded-1 coded by the chain
  Counter writes;  // segments 0..writes-1 taken for writing
  int total = 0;
  // The tail: segments end..tailDone-1 coded by its worker, which left off at
  // tailStop (-1 while it runs) carrying tailCarry; tailHeld when the chain
  // found the tail's QNOs its own, so that the slot carries tailCarry on.
  Counter tailDone, tailStop;
  std::atomic<bool> stopTail{false};
  uint32_t tailCarry = 0;
  bool tailHeld = false;
  // The QNOs each segment was last coded on (5 bits each).
  std::atomic<uint32_t> carryIn[kMaxSlotSegments] = {};
  uint16_t segment[kMaxSlotSegments];  // c << 9 | unit
};

inline int loadsOf(uint32_t claims) { return int(claims & 0xFFFF); }
inline int endOf(uint32_t claims) { return int(claims >> 16); }
int chainEnd(const SlotWork& w) { return endOf(w.claims.value.load(std::memory_order_acquire)); }

uint32_t packQnos(const int* q) {
  uint32_t v = 0;
  for (int m = 0; m < 5; ++m) v |= uint32_t(q[m] & 31) << (5 * m);
  return v;
}
void unpackQnos(uint32_t v, int* q) {
  for (int m = 0; m < 5; ++m) q[m] = int(v >> (5 * m) & 31);
}

struct FrameWork {
  int slots = 0, channelCount = 0, channels[4] = {};
  int formatIndex = 1;
  const uint8_t* source = nullptr;
  uint8_t* destination = nullptr;
  int bands = 0;  // stretch bands of kRowsPerBand rows (0: no stretch)
  Counter bandsDone, rests, started;
  platform::Deal bandDeal;  // worker m's bands m, m + n, ..
  Word chainsTaken;                       // bit s: chain s has a worker
};

SlotWork gSlots[dv::kWorkerSlots];
InFlight gInFlight[dv::kWorkerSlots][kRing];
FrameWork gFrame;
// Worker m's encoder for the tails it codes, and for the segments its chain
// codes again after a tail; storage made before the first frame that uses it.
SegmentEncoder gSpare[dv::kWorkerSlots];
bool gSpareReady[dv::kWorkerSlots] = {};


// Claims the next of `limit` items of a counter, or -1.
int claim(Counter& c, int limit) {
  if (c.value.load(std::memory_order_relaxed) >= limit) return -1;
  const int v = c.value.fetch_add(1, std::memory_order_relaxed);
  return v < limit ? v : -1;
}

// Claims the next value of `c` when ready(value) holds, or -1.
template <class Ready>
int claimIf(Counter& c, Ready&& ready) {
  int v = c.value.load(std::memory_order_acquire);
  while (ready(v))
    if (c.value.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) return v;
  return -1;
}

// Loads the slot's next segment, when one is left and its encoder is free.
bool loadNext(int s) {
  SlotWork& w = gSlots[s];
  uint32_t v = w.claims.value.load(std::memory_order_acquire);
  int j;
  do {
    j = loadsOf(v);
    if (j >= endOf(v)) return false;
    if (j >= kRing && gInFlight[s][j % kRing].written.load(std::memory_order_acquire) != j - kRing) return false;
  } while (!w.claims.value.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel));
  InFlight& x = gInFlight[s][j % kRing];
  const int c = w.segment[j] >> 9, u = w.segment[j] & 511;
  x.empty = !beginSegment(x.e, c, u / 27, u % 27, gFrame.source);
  if (j + 1 < w.total) {
    const int nu = w.segment[j + 1] & 511;
    prefetchSegment(x.e, w.segment[j + 1] >> 9, nu / 27, nu % 27, gFrame.source);
  }
  x.loaded.store(j, std::memory_order_release);
  return true;
}

// Writes the slot's next coded segment, when there is one.
bool writeNext(int s) {
  SlotWork& w = gSlots[s];
  const int j = claimIf(w.writes, [&](int v) { return v < w.coded.value.load(std::memory_order_acquire); });
  if (j < 0) return false;
  InFlight& x = gInFlight[s][j % kRing];
  const int c = w.segment[j] >> 9, u = w.segment[j] & 511;
  if (x.empty)
    writeEmptySegment(gFrame.destination, gFrame.formatIndex, c, u / 27, u % 27);
  else
    writeSegment(x.e, c, u / 27, u % 27, gFrame.destination);
  x.written.store(j, std::memory_order_release);
  return true;
}

// Segment j of slot s, loaded, coded and written on encoder e from and into
// e's carried QNOs.
void codeWhole(SegmentEncoder& e, SlotWork& w, int j) {
  const int c = w.segment[j] >> 9, u = w.segment[j] & 511;
  w.carryIn[j].store(packQnos(e.carriedQno), std::memory_order_relaxed);
  encodeSegment(e, c, u / 27, u % 27, gFrame.destination, gFrame.source);
}

// Chain s from its tail's first segment k on (worker m): each segment the
// tail has coded on the QNOs the chain carries is the chain's own, and so is
// the rest of the tail; a segment coded on others the chain codes again.
void settleTail(int m, int s, int k) {
  SlotWork& w = gSlots[s];
  int* carried = segmentEncoder(s).carriedQno;
  SegmentEncoder& e = gSpare[m];
  bool stopping = false;
  for (int spins = 0; k < w.total;) {
    const int done = w.tailDone.value.load(std::memory_order_acquire);
    const int stop = w.tailStop.value.load(std::memory_order_acquire);
    if (stopping && stop < 0) {  // where the tail's worker leaves off decides
      platform::waitTurn(spins);
      continue;
    }
    if (k < done && packQnos(carried) == w.carryIn[k].load(std::memory_order_relaxed)) {
      if (stop < 0 || stop == w.total) {
        w.tailHeld = true;
        return;
      }
      // The tail's worker was stopped: its segments up to there hold, the
      // chain goes on from its QNOs.
      unpackQnos(w.tailCarry, carried);
      k = stop;
      continue;
    }
    if (k < done || (stop >= 0 && k >= stop)) {
      std::copy(carried, carried + 5, e.carriedQno);
      codeWhole(e, w, k++);
      std::copy(e.carriedQno, e.carriedQno + 5, carried);
      spins = 0;
      continue;
    }
    // Caught up with the tail's worker, which codes k on other QNOs.
    w.stopTail.store(true, std::memory_order_release);
    stopping = true;
  }
}

// Slot s's chain (worker m): every segment coded in order on the slot's
// carried QNOs, up to its end and then through its tail.
void runChain(int m, int s) {
  SlotWork& w = gSlots[s];
  int* carried = segmentEncoder(s).carriedQno;
  int j = 0;
  for (; j < chainEnd(w); ++j) {
    InFlight& x = gInFlight[s][j % kRing];
    // Not loaded yet: load it here, or first write what holds its encoder.
    bool cut = false;
    for (int spins = 0; x.loaded.load(std::memory_order_acquire) != j;)
      if (loadNext(s) || writeNext(s))
        spins = 0;
      else if ((cut = j >= chainEnd(w)))
        break;
      else
        platform::waitTurn(spins);
    if (cut) break;
    w.carryIn[j].store(packQnos(carried), std::memory_order_relaxed);
    if (!x.empty) {
      std::copy(carried, carried + 5, x.e.carriedQno);
      codeSegment(x.e);
      std::copy(x.e.carriedQno, x.e.carriedQno + 5, carried);
    }
    w.coded.value.store(j + 1, std::memory_order_release);
  }
  if (j < w.total) settleTail(m, s, j);
}

// Splits the back half of the remaining segments off the chain with the most
// left to code, and codes them on worker m's spare encoder from the QNOs the
// first of them was coded on before.  False when no chain has a tail to spare.
bool runTail(int m) {
  const int n = gFrame.slots;
  int s = -1, most = 2 * kMinTail - 1;
  for (int t = 0; t < n; ++t) {
    SlotWork& w = gSlots[t];
    const int end = chainEnd(w), left = end - w.coded.value.load(std::memory_order_relaxed);
    if (end == w.total && left > most) s = t, most = left;
  }
  if (s < 0) return false;
  SlotWork& w = gSlots[s];
  uint32_t v = w.claims.value.load(std::memory_order_acquire);
  int split;
  do {
    if (endOf(v) != w.total) return false;
    split = std::max(loadsOf(v), (w.coded.value.load(std::memory_order_relaxed) + w.total + 1) / 2);
    if (w.total - split < kMinTail) return false;
  } while (!w.claims.value.compare_exchange_weak(v, uint32_t(loadsOf(v)) | uint32_t(split) << 16,
                                                 std::memory_order_acq_rel));
  SegmentEncoder& e = gSpare[m];
  uint32_t guess = w.carryIn[split].load(std::memory_order_relaxed);
  if (guess == 0) guess = w.carryIn[std::max(split - 1, 0)].load(std::memory_order_relaxed);
  unpackQnos(guess, e.carriedQno);
  int j = split;
  for (; j < w.total && !w.stopTail.load(std::memory_order_acquire); ++j) {
    codeWhole(e, w, j);
    w.tailDone.value.store(j + 1, std::memory_order_release);
  }
  w.tailCarry = packQnos(e.carriedQno);
  w.tailStop.value.store(j, std::memory_order_release);
  return true;
}

// Work for worker m without a chain: writes first (they free encoders for
// loads), then a tail of the longest chain, then loads for the chain with the
// most segments still to code, then the channels' non-video blocks.
bool helpOnce(int m) {
  const int n = gFrame.slots;
  for (int s = 0; s < n; ++s)
    if (writeNext(s)) return true;
  if (runTail(m)) return true;
  for (;;) {
    int best = -1, most = 0;
    for (int s = 0; s < n; ++s) {
      SlotWork& w = gSlots[s];
      const uint32_t v = w.claims.value.load(std::memory_order_relaxed);
      const int left = endOf(v) - w.coded.value.load(std::memory_order_relaxed);
      if (loadsOf(v) < endOf(v) && left > most) best = s, most = left;
    }
    if (best < 0) break;
    if (loadNext(best)) return true;
    // Its encoders are all busy: try the others in turn.
    for (int s = 0; s < n; ++s)
      if (s != best && loadNext(s)) return true;
    break;
  }
  if (const int ci = claim(gFrame.rests, gFrame.channelCount); ci >= 0) {
    writeChannelRest(gFrame.destination, gFrame.formatIndex, gFrame.channels[ci]);
    return true;
  }
  return false;
}

bool everythingTaken() {
  if (gFrame.chainsTaken.value.load(std::memory_order_relaxed) != (1u << gFrame.slots) - 1) return false;
  if (gFrame.rests.value.load(std::memory_order_relaxed) < gFrame.channelCount) return false;
  for (int s = 0; s < gFrame.slots; ++s)
    if (gSlots[s].writes.value.load(std::memory_order_relaxed) < chainEnd(gSlots[s])) return false;
  return true;
}

// Worker m stretches its own bands (m, m + n, ..: the same rows frame after
// frame), then the others' still untaken.
void stretchBands(int m) {
  FrameWork& f = gFrame;
  if (f.bands == 0) return;
  for (int list = f.bandDeal.firstList(m), b; (b = f.bandDeal.take(list)) >= 0;) {
    picture::stretchRows(m, b * kRowsPerBand, b * kRowsPerBand + kRowsPerBand - 1);
    f.bandsDone.value.fetch_add(1, std::memory_order_release);
  }
  // The last bands: meanwhile the non-video blocks, which read no picture.
  for (int spins = 0; f.bandsDone.value.load(std::memory_order_acquire) < f.bands;) {
    if (const int ci = claim(f.rests, f.channelCount); ci >= 0) {
      writeChannelRest(f.destination, f.formatIndex, f.channels[ci]);
      spins = 0;
    } else {
      platform::waitTurn(spins);
    }
  }
}

// Chain m when it is still free, else the first free chain; -1 when every
// chain is taken.  Worker m runs on the same thread frame after frame while the
// system schedules the team promptly, so its own chain keeps the slot's
// encoders, and the DIF blocks it writes, in that processor's caches.
int claimChain(int m) {
  Word& taken = gFrame.chainsTaken;
  const uint32_t all = (1u << gFrame.slots) - 1;
  uint32_t v = taken.value.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t free = ~v & all;
    if (free == 0) return -1;
    const int pick = platform::preferredOrLowest(free, m);
    if (taken.value.compare_exchange_weak(v, v | 1u << pick, std::memory_order_relaxed)) return pick;
  }
}

void frameWorker(int m) {
  gFrame.started.value.fetch_add(1, std::memory_order_relaxed);
  stretchBands(m);
  for (int spins = 0;;) {
    if (const int s = claimChain(m); s >= 0) {
      runChain(m, s);
      spins = 0;
    } else if (helpOnce(m)) {
      spins = 0;
    } else if (everythingTaken() || ++spins > kHelperPatience) {
      return;
    } else {
      platform::cpuPause();
    }
  }
}

// Sets up the frame's shared work for n >= 2 slots.
void prepareFrame(int n, int bands, const int* channels, int channelCount) {
  FrameWork& f = gFrame;
  const EncodeJob& j0 = gJobs[0];
  f.bands = bands;
  f.bandDeal.dealRound(bands, n);
  f.bandsDone.value.store(0, std::memory_order_relaxed);
  f.slots = n;
  f.channelCount = channelCount;
  std::copy(channels, channels + channelCount, f.channels);
  f.formatIndex = j0.formatIndex;
  f.source = j0.source;
  f.destination = j0.destination;
  f.chainsTaken.value.store(0, std::memory_order_relaxed);
  f.rests.value.store(0, std::memory_order_relaxed);
  f.started.value.store(0, std::memory_order_relaxed);
  for (int s = 0; s < n; ++s) {
    const EncodeJob& j = gJobs[s];
    SlotWork& w = gSlots[s];
    w.total = 0;
    forEachSegment(j, [&](int c, int a, int k) { w.segment[w.total++] = uint16_t((c << 9) | (27 * a + k)); });
    w.claims.value.store(uint32_t(w.total) << 16, std::memory_order_relaxed);
    w.coded.value.store(0, std::memory_order_relaxed);
    w.writes.value.store(0, std::memory_order_relaxed);
    w.tailDone.value.store(0, std::memory_order_relaxed);
    w.tailStop.value.store(-1, std::memory_order_relaxed);
    w.stopTail.store(false, std::memory_order_relaxed);
    w.tailHeld = false;
    SegmentEncoder& spare = gSpare[s];
    prepare(spare, j.flip, j.height, j.width, j.bytesPerPixel, j.formatIndex, j.fullQuality);
    if (!gSpareReady[s]) {
      reserveStorage(spare);
      gSpareReady[s] = true;
    }
    prepare(segmentEncoder(s), j.flip, j.height, j.width, j.bytesPerPixel, j.formatIndex, j.fullQuality);
    for (InFlight& x : gInFlight[s]) {
      prepare(x.e, j.flip, j.height, j.width, j.bytesPerPixel, j.formatIndex, j.fullQuality);
      x.loaded.store(-1, std::memory_order_relaxed);
      x.written.store(-1, std::memory_order_relaxed);
    }
  }
}


// The bit buffers every encoder of the frame was refused, counted once.
int takeRefusedBuffers() {
  int n = 0;
  auto take = [&n](SegmentEncoder& e) {
    n += e.refusedBuffers;
    e.refusedBuffers = 0;
  };
  for (int s = 0; s < dv::kWorkerSlots; ++s) {
    take(segmentEncoder(s));
    take(gSpare[s]);
    for (InFlight& x : gInFlight[s]) take(x.e);
  }
  return n;
}

EncodeResult encodePicture(uint8_t* destination, uint8_t* tempBuffer, const uint8_t* picture, int width, int height,
                           int formatIndex, int bytesPerPixel, bool rotate, bool fullQuality) {
  if (!destination || !picture || !dv::isValidFormat(formatIndex) || height == 0 ||
      (bytesPerPixel != 3 && bytesPerPixel != 4))
    return EncodeResult::kRefused;
  int flip = height > 0 ? 1 : 0;
  if (rotate) flip = !flip;
  const int h = std::abs(height);
  const bool needStretch = ((formatIndex == 2 || formatIndex == 4) && width == 1280) ||
                           ((formatIndex == 1 || formatIndex == 3) && width == 1920);
  // The segment encoder reads the coded width of every row it addresses.
  if (!needStretch && width < dv::FormatTable[formatIndex].codedWidth) return EncodeResult::kRefused;

  const int n = std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots);
  const uint8_t* source = picture;
  const bool stretched = needStretch || rotate;
  if (stretched) {
    // The stretch stage keeps the input's row length in tempBuffer.
    if (!tempBuffer || size_t(width) * bytesPerPixel * size_t(h) > size_t(picture::kTempBufferBytes))
      return EncodeResult::kRefused;
    picture::StretchParams sp;
    sp.destination = tempBuffer;
    sp.source = picture;
    sp.height = h;
    sp.width = width;
    sp.bytesPerPixel = bytesPerPixel;
    sp.yuy2 = false;
    sp.formatIndex = formatIndex;
    sp.scale = 1;
    sp.stretch = needStretch;
    sp.decodeDirection = false;
    sp.rotate180 = rotate;
    sp.fullQuality = fullQuality;
    // One worker stretches on its own; several do it in the frame's team.
    if (n == 1) {
      const picture::StretchResult r = picture::runStretch(sp);
      if (r == picture::StretchResult::kNoThread) return EncodeResult::kNoStretchThread;
      if (r != picture::StretchResult::kDone) return EncodeResult::kRefused;
    } else if (!picture::prepareStretch(sp, n)) {
      return EncodeResult::kRefused;
    }
    source = tempBuffer;
  }

  const int units = formatIndex == 3 ? 324 : 270;
  for (int i = 0; i < n; ++i) {
    EncodeJob& j = gJobs[i];
    j.firstUnit = i * units / n;
    j.lastUnit = (i + 1) * units / n - 1;
    j.source = source;
    j.destination = destination;
    j.flip = flip;
    j.height = h;
    j.width = width;
    j.bytesPerPixel = bytesPerPixel;
    j.formatIndex = formatIndex;
    j.fullQuality = fullQuality ? 1 : 0;
  }

  int channels[4] = {0, 1, 2, 3};
  int channelCount = 4;
  if (formatIndex == 2 || formatIndex == 4) {
    int& toggle = channelPairToggle();
    const int c0 = (toggle % 2) * 2;
    channels[0] = c0;
    channels[1] = c0 + 1;
    channelCount = 2;
    ++toggle;
  }
  for (int i = 0; i < n; ++i) {
    std::copy(channels, channels + 4, gJobs[i].channels);
    gJobs[i].channelCount = channelCount;
  }
  if (n == 1) {
    if (!platform::runTeam(1, encodeWorker)) return EncodeResult::kNoEncodeThread;
    for (int ci = 0; ci < channelCount; ++ci) writeChannelRest(destination, formatIndex, channels[ci]);
  } else {
    prepareFrame(n, stretched ? (h + kRowsPerBand - 1) / kRowsPerBand : 0, channels, channelCount);
    int carried[dv::kWorkerSlots][5];
    for (int s = 0; s < n; ++s) std::copy(segmentEncoder(s).carriedQno, segmentEncoder(s).carriedQno + 5, carried[s]);
    // The team's start publishes the work set up above to its workers.
    const bool ran = platform::runTeam(n, frameWorker);
    for (int s = 0; s < n; ++s)
      if (gSlots[s].tailHeld) unpackQnos(gSlots[s].tailCarry, segmentEncoder(s).carriedQno);
    if (!ran) {
      // The frame is not finished and is not delivered.  A team that could not
      // stretch the picture leaves the state as before the frame; otherwise
      // the slots of the workers that did not start keep the QNOs they carried.
      const int kept = stretched ? 0 : gFrame.started.value.load();
      for (int s = kept; s < n; ++s) std::copy(carried[s], carried[s] + 5, segmentEncoder(s).carriedQno);
      if (stretched && channelCount == 2) --channelPairToggle();
      return stretched ? EncodeResult::kNoStretchThread : EncodeResult::kNoEncodeThread;
    }
  }
  advanceTimecode(formatIndex);
  return EncodeResult::kDone;
}

}  // namespace

EncodeResult encodeFrame(uint8_t* destination, uint8_t* tempBuffer, const uint8_t* picture, int width, int height,
                         int formatIndex, int bytesPerPixel, bool rotate, bool fullQuality, common::StageNotices* notices) {
  if (!dv::tablesBuilt() && !dv::CodecTablesInit() && notices) notices->oldProcessor = true;
  const EncodeResult r =
      encodePicture(destination, tempBuffer, picture, width, height, formatIndex, bytesPerPixel, rotate, fullQuality);
  const int refused = takeRefusedBuffers();
  if (notices) notices->bitBuffersRefused += refused;
  return r;
}

}  // namespace tsr::compress
