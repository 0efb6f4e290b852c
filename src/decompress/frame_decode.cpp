// Tessaron frame decode and its worker scheduler.
//
// A frame is one team of WorkerCount workers and one queue of small jobs,
// dealt to the workers once per form of frame (so each processor writes the
// same pixels frame after frame), each taking its own in order and then, when
// they are gone, the others' still untaken: first the
// segment units of every channel, a few units a job, then the row bands of the
// stretch stage when the picture went through tempBuffer (planar rows to
// convert, a display width to reach, or a rotation).  Each worker decodes on
// its own slot's SegmentDecoder and stretches with its own slot's line
// buffers.  Segments write disjoint macroblocks and bands disjoint rows, so the
// picture is the same whoever takes which job.
//
// A band waits only for the jobs whose macroblocks reach its rows (the DV
// shuffle spreads a segment's five macroblocks over five super-block rows, so
// these are a few of every channel), and the bands are queued in the order
// their jobs end.  Within a channel the jobs go by macroblock rows: the
// super-block rows of one DV shuffle group (those an even, then an odd,
// super-block row number feeds), a third of a super block (one macroblock row
// of the picture) at a time.  So most bands are ready by the time the last
// segments are taken, and the workers stretch them while those end.
#include "decompress/frame_decode.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dvcprohd/dvcprohd.h"
#include "picture/stretch.h"
#include "platform/deal.h"
#include "platform/platform.h"

namespace tsr::decompress {
namespace {

// A job is a third of a super block (9 units: in a 1080-line picture one row
// of its macroblocks, 144 pixels wide), so that the jobs running side by side
// write few cache lines in common; the frame's last jobs are split in three so
// that the workers end their segments close together.
constexpr int kUnitsPerJob = 9;    // some 50 us of Blue 1080 decoding on one core
constexpr int kUnitsPerTailJob = 3;
constexpr int kRowsPerBand = 8;    // some 10 us of stretching at 1920 wide
constexpr int kMaxSpans = 4 * (324 / kUnitsPerTailJob);
constexpr int kMaxBands = 256;
// Each macroblock reaches at most three bands (16 rows, bands of 8 or more).
constexpr int kMaxBandSpans = 4 * 324 * 5 * 3;

// What the queue of a frame depends on; the queue and the bands' spans are
// built again only when one of these changes from the frame before.
struct QueueKey {
  int formatIndex = 0, firstChannel = 0, workers = 0, scale = 0, height = 0, bands = 0;
  bool flip = false;
  bool operator==(const QueueKey&) const = default;
};

// The scheduler's state, kept from frame to frame: the last frame's settings,
// the queue of its form with the bands' spans and the deals, the stamps of
// the spans decoded, and which worker slots have their storage.  One object
// for the process, handed to every step; frames are decoded one at a time
// (under CodecMutex).
struct Scheduler {
  DecodeJob job;
  DecodeSpan spans[kMaxSpans];
  int spanCount = 0;
  int bandCount = 0;  // stretch bands after the spans (0: no stretch)
  QueueKey queueKey;
  bool queueBuilt = false;
  // Bands in queue order, and the spans each band waits for (band b's are
  // bandSpans[bandSpanStart[b] .. bandSpanStart[b + 1] - 1]).
  uint16_t bandOrder[kMaxBands];
  uint16_t bandSpanStart[kMaxBands + 1];
  uint16_t bandSpans[kMaxBandSpans];
  // The number of the frame in which each span was decoded.
  std::atomic<uint32_t> spanDone[kMaxSpans];
  uint32_t frameNumber = 0;
  // The spans and the bands are dealt to the workers once per queue: worker
  // m's spans are spanDeal[p] for the places p of its list of spanDeals (runs
  // of spanDealStart), its bands bandOrder[p] for the places of its list of
  // bandDeals (round: m, m + n, ..), each in queue order.
  platform::Deal spanDeals, bandDeals;
  uint16_t spanDeal[kMaxSpans], spanDealStart[dv::kWorkerSlots + 1];
  // The spans joined by the cache lines they share while dealing them: by
  // 8-row band and 32-pixel column, the span that wrote there first, and
  // each span's group.
  int16_t columnOwner[1088 / 8][64];
  uint16_t root[kMaxSpans];
  // A slot's decoder sets up its storage with its first segment.
  bool slotUsed[dv::kWorkerSlots] = {};
  // The buffers each slot's decoder was refused in this frame.
  common::StageNotices slotNotices[dv::kWorkerSlots];
  std::atomic<bool> tablesPending{true};
};

Scheduler gScheduler;

int workerCount() { return std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots); }

// Whether every span band b waits for is decoded; else *from is the first one
// that is not (the next check starts there).
bool bandReady(const Scheduler& q, int b, int& from, uint32_t frame) {
  for (const int end = q.bandSpanStart[b + 1]; from < end; ++from)
    if (q.spanDone[q.bandSpans[from]].load(std::memory_order_acquire) != frame) return false;
  return true;
}

void decodeSpan(const DecodeJob& job, dv::SegmentDecoder& d, const DecodeSpan& span, common::StageNotices& refused) {
  for (int u = span.firstSegment; u <= span.lastSegment; ++u) {
    const dv::SegmentResult r =
        job.fullQuality ? dv::decodeSegmentFull(d, span.channel, u / 27, u % 27, job.target, job.width,
                                                job.height, job.frame, job.yuy2, job.formatIndex)
                        : dv::decodeSegmentHalf(d, span.channel, u / 27, u % 27, job.target, job.width,
                                                job.height, job.frame, job.yuy2, job.formatIndex);
    if (r == dv::SegmentResult::kNoDctBuffer) ++refused.dctBuffersRefused;
    if (r == dv::SegmentResult::kNoBitBuffer) ++refused.bitBuffersRefused;
  }
}

// Worker m of the frame's team: takes jobs until the queue is empty.  A band
// whose spans are still being decoded is put aside and the next job taken; the
// bands put aside are stretched at the end, each as soon as its spans are done.
void frameWorker(Scheduler& q, int m) {
  const DecodeJob& job = q.job;
  const uint32_t frame = q.frameNumber;
  dv::SegmentDecoder& d = dv::segmentDecoder(m);
  dv::startFrame(d, job.flip, job.scale, job.fullWidth, job.bitCount);
  auto stretchBand = [&](int b) {
    picture::stretchRows(m, firstUnitOf(b, q.bandCount, job.height), lastUnitOf(b, q.bandCount, job.height));
  };
  int asideBand[kMaxBands], asideFrom[kMaxBands];
  int aside = 0;
  // Every span is taken before any band, so a band put aside waits only for
  // spans in flight.
  for (int list = q.spanDeals.firstList(m), p; (p = q.spanDeals.take(list)) >= 0;) {
    const int j = q.spanDeal[p];
    decodeSpan(job, d, q.spans[j], q.slotNotices[m]);
    q.spanDone[j].store(frame, std::memory_order_release);
  }
  for (int list = q.bandDeals.firstList(m), p; (p = q.bandDeals.take(list)) >= 0;) {
    const int b = q.bandOrder[p];
    int from = q.bandSpanStart[b];
    if (bandReady(q, b, from, frame)) {
      stretchBand(b);
    } else {
      asideBand[aside] = b;
      asideFrom[aside++] = from;
    }
  }
  // The spans of the bands put aside are in flight on other workers (a job or
  // so long, unless the system has taken their processor away).
  for (int spin = 0; aside > 0;) {
    bool stretched = false;
    for (int i = 0; i < aside;) {
      if (bandReady(q, asideBand[i], asideFrom[i], frame)) {
        stretchBand(asideBand[i]);
        stretched = true;
        --aside;
        asideBand[i] = asideBand[aside];
        asideFrom[i] = asideFrom[aside];
      } else {
        ++i;
      }
    }
    if (stretched)
      spin = 0;
    else
      platform::waitTurn(spin);
  }
}

// A slot's decoder sets up its storage with its first segment.  Which slots
// take jobs varies from frame to frame, so slots the team has not used yet
// decode the frame's first segment here, on the caller's thread (the same bytes
// the team writes there again): the first frame at a worker count allocates
// what the slots need, later frames nothing.
void prepareSlots(Scheduler& q, int n) {
  const DecodeJob& job = q.job;
  const DecodeSpan& first = q.spans[0];
  for (int m = 0; m < n; ++m) {
    if (q.slotUsed[m]) continue;
    q.slotUsed[m] = true;
    dv::SegmentDecoder& d = dv::segmentDecoder(m);
    dv::startFrame(d, job.flip, job.scale, job.fullWidth, job.bitCount);
    decodeSpan(job, d, DecodeSpan{first.channel, first.firstSegment, first.firstSegment}, q.slotNotices[m]);
  }
}

// The channel's units as jobs of kUnitsPerJob (a third of a super block each),
// appended to the queue by macroblock rows: the super-block rows of even
// numbers before the odd ones (of 10; of 11, the rows 0, 2, .. 10 before 1, 3,
// .. 9), within them by thirds, then by row.  Row 11 of FormatIndex 3's
// channel 0 comes last.
void queueChannel(Scheduler& q, int channel, int units) {
  const int rows = std::min(units / 27, 11);
  for (int half = 0; half < 2; ++half)
    for (int third = 0; third < 3; ++third)
      for (int a = half; a < rows; a += 2) {
        const int first = 27 * a + 9 * third;
        q.spans[q.spanCount++] = DecodeSpan{channel, first, first + kUnitsPerJob - 1};
      }
  for (int first = 27 * rows; first < units; first += kUnitsPerJob)
    q.spans[q.spanCount++] = DecodeSpan{channel, first, first + kUnitsPerJob - 1};
}

// The queue's last `count` spans, each split into spans of kUnitsPerTailJob.
void splitTail(Scheduler& q, int count) {
  count = std::min(count, q.spanCount);
  DecodeSpan tail[dv::kWorkerSlots];
  for (int i = 0; i < count; ++i) tail[i] = q.spans[q.spanCount - count + i];
  q.spanCount -= count;
  for (int i = 0; i < count; ++i) {
    const DecodeSpan& s = tail[i];
    const int units = s.lastSegment - s.firstSegment + 1;
    const int parts = std::max(1, units / kUnitsPerTailJob);
    for (int p = 0; p < parts; ++p)
      q.spans[q.spanCount++] = DecodeSpan{s.channel, s.firstSegment + firstUnitOf(p, parts, units),
                                          s.firstSegment + lastUnitOf(p, parts, units)};
  }
}

// The band of a row: the last band whose first row is at or above it.
int bandOfRow(int row, int bands, int height) { return int((int64_t(row + 1) * bands - 1) / height); }

// Calls f(firstBand, lastBand) for each macroblock of span j: the bands of the
// target rows its macroblock may write (16 picture rows at 1/scale, flipped
// when the rows go bottom-up, the rows the target does not have left out).
template <typename F>
void forEachMacroblockBands(const QueueKey& key, const DecodeSpan& span, F f) {
  const int s = key.scale, h = key.height;
  for (int u = span.firstSegment; u <= span.lastSegment; ++u)
    for (int m = 0; m < 5; ++m) {
      const dv::PicturePosition& p = dv::picturePosition(key.formatIndex, span.channel, m, u / 27, u % 27);
      int top = p.y / s, bottom = (p.y + 15) / s;
      if (top >= h) continue;
      bottom = std::min(bottom, h - 1);
      if (key.flip) {
        const int t = h - 1 - bottom;
        bottom = h - 1 - top;
        top = t;
      }
      f(bandOfRow(top, key.bands, h), bandOfRow(bottom, key.bands, h));
    }
}

// The bands' spans and the bands' order: by the last of their spans in the
// queue, so that a worker taking the next band finds it ready, or waits for
// the spans that end first.
void planBands(Scheduler& q, const QueueKey& key) {
  int lastSpan[kMaxBands], count[kMaxBands];
  for (int b = 0; b < key.bands; ++b) lastSpan[b] = -1, count[b] = 0;
  for (int j = 0; j < q.spanCount; ++j)
    forEachMacroblockBands(key, q.spans[j], [&](int b0, int b1) {
      for (int b = b0; b <= b1; ++b)
        if (lastSpan[b] != j) lastSpan[b] = j, ++count[b];
    });
  q.bandSpanStart[0] = 0;
  for (int b = 0; b < key.bands; ++b) q.bandSpanStart[b + 1] = uint16_t(q.bandSpanStart[b] + count[b]);
  int fill[kMaxBands];
  for (int b = 0; b < key.bands; ++b) fill[b] = q.bandSpanStart[b], lastSpan[b] = -1;
  for (int j = 0; j < q.spanCount; ++j)
    forEachMacroblockBands(key, q.spans[j], [&](int b0, int b1) {
      for (int b = b0; b <= b1; ++b)
        if (lastSpan[b] != j) lastSpan[b] = j, q.bandSpans[fill[b]++] = uint16_t(j);
    });
  // Bands without spans (rows below the picture) first, then by their last span.
  int n = 0;
  for (int j = -1; j < q.spanCount; ++j)
    for (int b = 0; b < key.bands; ++b)
      if (lastSpan[b] == j) q.bandOrder[n++] = uint16_t(b);
}

// Deals the spans to key.workers workers.  Macroblocks side by side in a row
// share cache lines of a 16-bit picture (YUY2, the planar rows) and of a
// half-size one: spans whose macroblocks meet that way (in 32-pixel columns)
// go to one worker, so that in a picture whose rows start on a cache line no
// two processors write one line.  The groups so joined go, in queue order, to
// the worker with the fewest units so far.
void dealSpans(Scheduler& q, const QueueKey& key) {
  const int n = key.workers, f = key.formatIndex;
  for (auto& row : q.columnOwner)
    for (int16_t& o : row) o = -1;
  uint16_t* const root = q.root;
  auto find = [root](int j) {
    while (root[j] != j) j = root[j] = root[root[j]];
    return j;
  };
  for (int j = 0; j < q.spanCount; ++j) root[j] = uint16_t(j);
  for (int j = 0; j < q.spanCount; ++j) {
    const DecodeSpan& span = q.spans[j];
    for (int u = span.firstSegment; u <= span.lastSegment; ++u)
      for (int m = 0; m < 5; ++m) {
        const dv::PicturePosition& p = dv::picturePosition(f, span.channel, m, u / 27, u % 27);
        const bool halfRow = dv::is1080(f) && p.y >= 1072;  // 8 rows, 32 pixels wide
        int16_t& o = q.columnOwner[p.y / 8][(halfRow ? 2 * p.x : p.x) / 32];
        if (o < 0)
          o = int16_t(j);
        else
          root[find(j)] = uint16_t(find(o));
      }
  }
  int units[dv::kWorkerSlots] = {}, owner[kMaxSpans], count[dv::kWorkerSlots] = {};
  for (int j = 0; j < q.spanCount; ++j) owner[j] = -1;
  for (int j = 0; j < q.spanCount; ++j) {
    const int r = find(j);
    if (owner[r] < 0) {
      int least = 0;
      for (int w = 1; w < n; ++w)
        if (units[w] < units[least]) least = w;
      owner[r] = least;
    }
    owner[j] = owner[r];
    units[owner[j]] += q.spans[j].lastSegment - q.spans[j].firstSegment + 1;
    ++count[owner[j]];
  }
  q.spanDealStart[0] = 0;
  for (int w = 0; w < n; ++w) q.spanDealStart[w + 1] = uint16_t(q.spanDealStart[w] + count[w]);
  int fill[dv::kWorkerSlots];
  for (int w = 0; w < n; ++w) fill[w] = q.spanDealStart[w];
  for (int j = 0; j < q.spanCount; ++j) q.spanDeal[fill[owner[j]]++] = uint16_t(j);
  q.spanDeals.dealRuns(q.spanDealStart, n);
}

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

// Below full quality at full size (reduced Blue, Yellow) the segment decoders
// write B, G and R of a 32-bit pixel and leave its fourth byte as it was, and
// the stretch carries those bytes on into the host's bitmap by its copies and
// averages.  The intermediate picture still holds whatever was written there
// last (another output form, another instance's frame, a render's rows), so
// such a decode clears the first `bytes` of it unless their fourth bytes are
// known to be 0 already; any other decode leaves nothing known.
void keepFourthBytesClear(uint8_t* temp, size_t bytes, bool leavesFourth, size_t* known) {
  size_t clear = known ? *known : 0;
  if (!leavesFourth) {
    clear = 0;
  } else if (clear < bytes) {
    std::memset(temp + clear, 0, bytes - clear);
    clear = bytes;
  }
  if (known) *known = clear;
}

}  // namespace

int decodeScale(int inputHeight, int outputHeight) {
  int s = 1;
  if (outputHeight == 0) return s;
  const int in = std::abs(inputHeight), out = std::abs(outputHeight);
  while (s < 16 && in / s > out) s *= 2;
  return s;
}

DecodePlan planDecode(int width, int signedHeight, bool fullQuality, bool yuy2, int formatIndex, int bitCount,
                      int scale, bool rotate180) {
  DecodePlan plan;
  plan.flip = signedHeight > 0;
  plan.height = std::abs(signedHeight);
  if (rotate180) plan.flip = !plan.flip;
  const dv::FormatRow& row = dv::FormatTable[formatIndex];
  const int w = width * scale;
  const bool fitsDisplay = w == row.displayWidth;
  plan.stretch = fullQuality && fitsDisplay;
  plan.fullWidth = !fullQuality && fitsDisplay;
  plan.useTemp = (fullQuality && scale == 1 && !yuy2) || rotate180 || plan.stretch;
  const int g = yuy2 ? 2 : bitCount / 8;
  plan.rowPitch = width * g;
  if (g == 3) plan.rowPitch = (plan.rowPitch + 3) & ~3;
  plan.neededRows = ceilDiv(row.height, scale);
  plan.neededColumns = ceilDiv(plan.fullWidth ? row.displayWidth : row.codedWidth, scale);
  return plan;
}

const DecodeJob& decodeJob() { return gScheduler.job; }
int decodeSpanCount() { return gScheduler.spanCount; }
const DecodeSpan& decodeSpan(int i) { return gScheduler.spans[i]; }
int decodeBandCount() { return gScheduler.bandCount; }
int decodeBandAt(int position) { return gScheduler.bandOrder[position]; }
int decodeBandSpanCount(int band) { return gScheduler.bandSpanStart[band + 1] - gScheduler.bandSpanStart[band]; }
int decodeBandSpan(int band, int i) { return gScheduler.bandSpans[gScheduler.bandSpanStart[band] + i]; }

DecodeResult Schedule(uint8_t* output, int width, int signedHeight, const uint8_t* frame, uint8_t* tempBuffer,
                      bool fullQuality, bool yuy2, int formatIndex, int bitCount, int scale, bool rotate180,
                      size_t* tempFourthClear, common::StageNotices* notices) {
  const DecodePlan plan =
      planDecode(width, signedHeight, fullQuality, yuy2, formatIndex, bitCount, scale, rotate180);
  uint8_t* target = plan.useTemp ? tempBuffer : output;
  const int n = workerCount();

  Scheduler& q = gScheduler;
  DecodeJob& job = q.job;
  job.target = target;
  job.width = width;
  job.height = plan.height;
  job.frame = frame;
  job.yuy2 = yuy2;
  job.formatIndex = formatIndex;
  job.fullQuality = fullQuality;
  job.flip = plan.flip;
  job.scale = scale;
  job.stretch = plan.stretch;
  job.fullWidth = plan.fullWidth;
  job.bitCount = bitCount;

  // Channels 0-3 of a 1080-line frame; a 720-line frame carries two, 0 and 1
  // or, when byte 1 has bit 2 clear, 2 and 3.  Channel 0 of FormatIndex 3 has
  // the 27 units of super-block row 11 after its 297.
  const int firstChannel = dv::is1080(formatIndex) ? 0 : (frame[1] & 0x04) ? 0 : 2;
  int bands = 0;
  if (plan.useTemp) {
    picture::StretchParams sp;
    sp.destination = output;
    sp.source = target;
    sp.height = plan.height;
    sp.width = width;
    sp.bytesPerPixel = bitCount / 8;
    sp.yuy2 = yuy2;
    sp.formatIndex = formatIndex;
    sp.scale = scale;
    sp.stretch = plan.stretch;
    sp.decodeDirection = true;
    sp.rotate180 = rotate180;
    sp.fullQuality = fullQuality;
    if (!picture::prepareStretch(sp, n)) return DecodeResult::kRefused;
    bands = std::clamp(ceilDiv(plan.height, kRowsPerBand), 1, kMaxBands);
    keepFourthBytesClear(tempBuffer, size_t(plan.rowPitch) * size_t(plan.height),
                         bitCount == 32 && !(fullQuality && scale == 1), tempFourthClear);
  }
  QueueKey key;
  key.formatIndex = formatIndex;
  key.firstChannel = firstChannel;
  key.workers = n;
  key.scale = scale;
  key.flip = plan.flip;
  key.height = plan.height;
  key.bands = bands;
  if (!q.queueBuilt || !(key == q.queueKey)) {
    q.spanCount = 0;
    const int units = formatIndex == 3 ? 297 : 270;
    if (dv::is1080(formatIndex)) {
      for (int c = 0; c < 4; ++c) queueChannel(q, c, c == 0 && formatIndex == 3 ? units + 27 : units);
    } else {
      queueChannel(q, firstChannel, units);
      queueChannel(q, firstChannel + 1, units);
    }
    splitTail(q, n);
    if (bands) planBands(q, key);
    dealSpans(q, key);
    // Worker m's bands are those at places m, m + n, .. of the band order.
    q.bandDeals.dealRound(bands, n);
    q.queueKey = key;
    q.queueBuilt = true;
  }
  q.bandCount = bands;
  if (++q.frameNumber == 0) q.frameNumber = 1;  // 0 is every span's "never decoded"

  for (common::StageNotices& s : q.slotNotices) s = common::StageNotices();
  prepareSlots(q, n);
  q.spanDeals.restart();
  q.bandDeals.restart();
  // The team's start publishes the records and counters to its workers; its
  // end (every started worker joined) publishes their refusals back.
  const bool ran = platform::runTeam(n, [&q](int m) { frameWorker(q, m); });
  if (notices)
    for (int m = 0; m < n; ++m) *notices += q.slotNotices[m];
  return ran ? DecodeResult::kDone : DecodeResult::kNoThread;
}

DecodeResult FrameDecode(const vfw::BITMAPINFOHEADER* outputHeader, uint8_t* output,
                         const vfw::BITMAPINFOHEADER* inputHeader, const uint8_t* frame, size_t frameBytes,
                         uint8_t* tempBuffer, size_t tempBytes, bool yuy2, bool fullQuality, bool rotate180,
                         size_t* tempFourthClear, common::StageNotices* notices) {
  if (gScheduler.tablesPending.load(std::memory_order_acquire)) {
    if (!dv::CodecTablesInit() && notices) notices->oldProcessor = true;
    gScheduler.tablesPending.store(false, std::memory_order_release);
  }
  constexpr DecodeResult kRefused = DecodeResult::kRefused;
  if (!outputHeader || !output || !inputHeader || !frame || frameBytes < 452) return kRefused;
  const int width = outputHeader->biWidth;
  const int signedHeight = outputHeader->biHeight;
  const int bitCount = outputHeader->biBitCount;
  if (width <= 0 || signedHeight == 0) return kRefused;
  if (bitCount != 16 && bitCount != 24 && bitCount != 32) return kRefused;
  if (yuy2 != (bitCount == 16)) return kRefused;

  const int scale = decodeScale(inputHeader->biHeight, signedHeight);
  const int formatIndex = dv::formatIndexOfFrame(frame, inputHeader->biHeight);
  if (size_t(dv::FormatTable[formatIndex].frameBytes) > frameBytes) return kRefused;

  // The segment decoders write the whole coded picture at 1/scale: refuse an
  // output (or tempBuffer) that cannot hold it.
  const DecodePlan plan =
      planDecode(width, signedHeight, fullQuality, yuy2, formatIndex, bitCount, scale, rotate180);
  if (plan.height < plan.neededRows || width < plan.neededColumns) return kRefused;
  if (plan.useTemp && (!tempBuffer || size_t(plan.rowPitch) * size_t(plan.height) > tempBytes)) return kRefused;

  return Schedule(output, width, signedHeight, frame, tempBuffer, fullQuality, yuy2, formatIndex, bitCount,
                  scale, rotate180, tempFourthClear, notices);
}

}  // namespace tsr::decompress
