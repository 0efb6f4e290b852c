// Fuzz target: a ReferenceRecord (raw or compressed proxy, any format byte)
// handed to the decompressor through the driver entry point, at the Blue,
// Yellow and Red levels, with its tail pointing into a real .tsrn file for
// some inputs.  DX must answer ICERR_OK and stay inside the output bitmap.
//
// Input: byte 0 steers the call, byte 1 moves the frame offset, the rest is
// the record.
//   byte 0 bits 0-1  level: Blue, Yellow, Red, Blue with every overlay and "Supress Recomp"
//          bits 2-3  tail: as given; the record's own format's frame in the
//                    reference file; that offset moved by byte 1 (kilobytes,
//                    signed); a copy of the file cut short after its first frame
//          bits 4-6  output geometry (table below; only the first is full size)
//          bit 7     end the session after the frame (the buffers are freed)
//
// The first run renders a frame of each format into two .tsrn files through
// the codec's own compressor (CX), in a private folder.  With
// TSR_REFREC_SEEDS=DIR the target writes seed inputs made from those records
// (compressed and raw forms) into DIR and exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record/reference_record.h"
#include "driver/driver.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"
#include "kept_buffer.h"

namespace {

using namespace tsr::vfw;
using Bytes = std::vector<uint8_t>;

intptr_t call(uintptr_t id, uint32_t msg, const void* a = nullptr, const void* b = nullptr) {
  return tsr::driver::dispatch(id, nullptr, msg, reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(b));
}

BITMAPINFOHEADER header(int w, int h, int bits, uint32_t compression, uint32_t size) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(bits);
  b.biCompression = compression;
  b.biSizeImage = size;
  return b;
}

// Settings texts: version, blue green yellow red, 60 50, self native mark rotate,
// timecode file recomp fast auto, folder.
std::string settingsText(int level, bool system50, const std::string& folder) {
  const int blue = level == 0 || level == 3, yellow = level == 1, red = level == 2, extras = level == 3;
  char text[512];
  std::snprintf(text, sizeof text, "4 %d 0 %d %d %d %d 0 0 %d 0 %d %d %d 0 0 %s", blue, yellow, red, !system50,
                system50, extras, extras, extras, extras, folder.c_str());
  return text;
}

void writeRegistry(const std::string& file, const std::string& settings) {
  std::string escaped;
  for (char c : settings) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  std::ofstream(file, std::ios::trunc) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]\n"
                                       << "\"strSettings\"=\"" << escaped << "\"\n";
}

struct Referenced {
  Bytes record;          // the compressed-form record CX gave back
  std::string path;      // the reference file it names
  uint64_t offset = 0;   // where its frame starts
};

struct World {
  std::string dir;
  std::string regFile[4];  // per level
  std::string truncatedPath;
  Referenced byFormat[5];  // index 1..4
  uintptr_t id = 0;
  bool ok = false;
};

// A picture with gradients, edges and a little noise, bottom-up 24-bit.
Bytes picture(int w, int h, unsigned seed) {
  Bytes p(size_t(w) * h * 3);
  uint32_t x32 = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
      uint8_t* q = p.data() + (size_t(y) * w + x) * 3;
      q[0] = uint8_t(x * 255 / w + (x32 & 7));
      q[1] = uint8_t(y * 255 / h);
      q[2] = uint8_t(((x / 64 + y / 64) & 1) ? 200 : 40);
    }
  return p;
}

// One render of a 1080-line and a 720-line frame in the given system.
bool render(World& w, bool system50) {
  const std::string reg = w.dir + (system50 ? "/render50.reg" : "/render60.reg");
  writeRegistry(reg, settingsText(0, system50, w.dir + "/out/"));
  setenv("TESSARON_REGISTRY", reg.c_str(), 1);
  if (call(w.id, ICM_COMPRESS_BEGIN) != ICERR_OK) return false;
  bool ok = true;
  for (int lines : {1080, 720}) {
    const int width = lines == 1080 ? 1920 : 1280;
    Bytes pic = picture(width, lines, unsigned(lines + system50));
    BITMAPINFOHEADER in = header(width, lines, 24, BI_RGB, uint32_t(pic.size()));
    const intptr_t room = call(w.id, ICM_COMPRESS_GET_SIZE, &in);
    BITMAPINFOHEADER out = header(width, lines, 24, FOURCC_TSRN, uint32_t(room));
    Bytes buffer(static_cast<size_t>(room));
    ICCOMPRESS c{};
    c.lpbiOutput = &out;
    c.lpOutput = buffer.data();
    c.lpbiInput = &in;
    c.lpInput = pic.data();
    if (call(w.id, ICM_COMPRESS, &c) != ICERR_OK) {
      ok = false;
      break;
    }
    buffer.resize(out.biSizeImage);
    tsr::record::RecordView view;
    if (tsr::record::parseRecord(buffer.data(), buffer.size(), true, view) != tsr::record::RecordCheck::Ok) {
      ok = false;
      break;
    }
    const tsr::record::TailView tail = tsr::record::readTail(buffer.data(), buffer.size(), view);
    Referenced& r = w.byFormat[view.formatIndex];
    r.record = buffer;
    r.path.assign(tail.path, tail.pathLength);
    r.offset = tail.offset;
  }
  call(w.id, ICM_COMPRESS_END);
  return ok;
}

World& world() {
  static World w = [] {
    World v;
    char tmpl[] = "/tmp/tsr-fuzz-refrec-XXXXXX";
    if (!mkdtemp(tmpl)) return v;
    v.dir = tmpl;
    static std::string cleanup;
    cleanup = v.dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(cleanup, ec);
    });
    std::string mk = v.dir + "/out";
    tsr::platform::makeDirectory(mk);
    tsr::platform::setMessageBoxSink([](const char*, const char*, uint32_t) { return 1; });
    tsr::platform::setDebugSink([](const char*) {});
    // One worker: the frame's team runs the same code with one member as with
    // eight, and eight only add the scheduling's cost under the sanitizer.
    tsr::platform::setWorkerCountOverride(1);
    tsr::dv::CodecTablesInit();
    call(0, DRV_LOAD);
    v.id = uintptr_t(call(0, DRV_OPEN));
    if (!render(v, false) || !render(v, true)) return v;
    for (int level = 0; level < 4; ++level) {
      v.regFile[level] = v.dir + "/level" + std::to_string(level) + ".reg";
      writeRegistry(v.regFile[level], settingsText(level, false, v.dir + "/out/"));
    }
    // A copy of the 60 Hz file that ends 1000 bytes into its second frame.
    std::ifstream in(v.byFormat[1].path, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t keep = std::min(all.size(), size_t(v.byFormat[2].offset + 1000));
    v.truncatedPath = v.dir + "/out/cut.tsrn";
    std::ofstream(v.truncatedPath, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                            std::streamsize(keep));
    v.ok = true;
    return v;
  }();
  return w;
}

// The record's tail (at S when the record holds it) made to name path at offset.
void pointTail(Bytes& record, const std::string& path, uint64_t offset) {
  tsr::record::RecordView view;
  if (record.size() < tsr::record::kMaskWordOffset + 8) return;
  if (tsr::record::parseRecord(record.data(), record.size(), true, view) != tsr::record::RecordCheck::Ok) return;
  uint8_t* tail = record.data() + view.proxyBytes;
  const uint64_t masked = offset ^ tsr::record::offsetMask(record.data());
  tsr::record::putLe32(tail, uint32_t(masked));
  tsr::record::putLe32(tail + 4, uint32_t(masked >> 32));
  std::memset(tail + 8, 0, tsr::record::kPathFieldBytes);
  std::memcpy(tail + 8, path.data(), std::min<size_t>(path.size(), tsr::record::kPathFieldBytes - 1));
}

struct Geometry {
  int width, height, bits;  // for a 1080-line source; 720-line sources scale by 2/3
};
constexpr Geometry kGeometries[8] = {{1920, 1080, 32}, {960, 540, 24}, {480, 270, 32}, {240, -135, 24},
                                     {960, -540, 16},  {480, 270, 16}, {160, 135, 24}, {720, 540, 32}};

int rowBytes(int width, int bits) { return bits == 24 ? (width * 3 + 3) & ~3 : width * (bits / 8); }

// The raw form of a record: the proxy picture the Red level shows, at the
// format's raw proxy size, with the compressed record's tail re-masked.
Bytes rawForm(World& w, int formatIndex) {
  const Referenced& r = w.byFormat[formatIndex];
  const int pw = formatIndex == 1 ? 160 : formatIndex == 3 ? 180 : 240, ph = formatIndex <= 1 || formatIndex == 3 ? 135 : 180;
  setenv("TESSARON_REGISTRY", w.regFile[2].c_str(), 1);
  const std::string red = "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0";
  call(w.id, ICM_SETSTATE, red.c_str(), reinterpret_cast<const void*>(red.size()));
  const bool is720 = formatIndex == 2 || formatIndex == 4;
  BITMAPINFOHEADER src = header(is720 ? 1280 : 1920, is720 ? 720 : 1080, 24, FOURCC_TSRN, uint32_t(r.record.size()));
  BITMAPINFOHEADER dst = header(pw, ph, 24, BI_RGB, uint32_t(pw * ph * 3));
  Bytes raw(size_t(pw) * ph * 3 + tsr::record::kTailBytes);
  ICDECOMPRESSEX ex{};
  ex.lpbiSrc = &src;
  ex.lpSrc = const_cast<uint8_t*>(r.record.data());
  ex.lpbiDst = &dst;
  ex.lpDst = raw.data();
  call(w.id, ICM_DECOMPRESSEX_BEGIN, &ex);
  call(w.id, ICM_DECOMPRESSEX, &ex);
  call(w.id, ICM_DECOMPRESSEX_END);
  raw[0] = raw[1] = raw[2] = uint8_t(formatIndex);
  const size_t s = size_t(pw) * ph * 3;
  std::memcpy(raw.data() + s, r.record.data() + (r.record.size() - tsr::record::kTailBytes), tsr::record::kTailBytes);
  pointTail(raw, r.path, r.offset);
  return raw;
}

void writeSeeds(const char* dir) {
  World& w = world();
  if (!w.ok) std::exit(1);
  int n = 0;
  auto put = [&](uint8_t control, uint8_t delta, const Bytes& record) {
    Bytes input{control, delta};
    input.insert(input.end(), record.begin(), record.end());
    const std::string name = std::string(dir) + "/seed-" + std::to_string(n++);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  };
  for (int f = 1; f <= 4; ++f) {
    const Bytes& rec = w.byFormat[f].record;
    Bytes raw = rawForm(w, f);
    // Blue at 960 x 540, Yellow at 480 x 270, Red at 240 x 135 top-down, overlays at 1920 x 1080,
    // each against the own file; a moved offset and the cut file; the record as rendered.
    put(uint8_t(0x04 | (1 << 4)), 0, rec);
    put(uint8_t(0x05 | (2 << 4)), 0, rec);
    put(uint8_t(0x06 | (3 << 4) | 0x80), 0, rec);
    put(uint8_t(0x07 | (0 << 4)), 0, rec);
    put(uint8_t(0x08 | (5 << 4)), 0x81, rec);
    put(uint8_t(0x08 | (7 << 4)), 0x02, rec);
    put(uint8_t(0x0C | (6 << 4)), 0, rec);
    put(uint8_t(0x00 | (2 << 4)), 0, rec);
    put(uint8_t(0x04 | (2 << 4)), 0, raw);
    put(uint8_t(0x06 | (6 << 4)), 0, raw);
  }
  std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TSR_REFREC_SEEDS"); dir && *dir) writeSeeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  if (!w.ok) __builtin_trap();  // the first render failed: nothing below would mean anything
  if (size < 5) return 0;
  const uint8_t control = data[0];
  const int8_t delta = int8_t(data[1]);
  Bytes record(data + 2, data + size);

  const int level = control & 3;
  const int tailMode = (control >> 2) & 3;
  const Geometry g = kGeometries[(control >> 4) & 7];
  const bool endSession = (control & 0x80) != 0;

  int formatIndex = record[0] & 0x0F;
  const bool known = formatIndex >= 1 && formatIndex <= 4;
  if (!known) formatIndex = 1;
  const Referenced& ref = w.byFormat[formatIndex];
  switch (tailMode) {
    case 1: pointTail(record, ref.path, ref.offset); break;
    case 2: pointTail(record, ref.path, uint64_t(int64_t(ref.offset) + int64_t(delta) * 1024)); break;
    case 3: pointTail(record, w.truncatedPath, ref.offset); break;
    default: break;
  }

  // Settings: the level's registry file (read at the reload) and the same text as state.
  setenv("TESSARON_REGISTRY", w.regFile[level].c_str(), 1);
  const std::string state = settingsText(level, false, "");
  call(w.id, ICM_SETSTATE, state.c_str(), reinterpret_cast<const void*>(state.size()));

  const bool is720 = formatIndex == 2 || formatIndex == 4;
  BITMAPINFOHEADER src = header(is720 ? 1280 : 1920, is720 ? 720 : 1080, 24, FOURCC_TSRN, uint32_t(record.size()));
  const int dw = is720 ? g.width * 2 / 3 : g.width;
  const int dh = is720 ? g.height * 2 / 3 : g.height;
  const size_t bytes = size_t(rowBytes(dw, g.bits)) * size_t(dh < 0 ? -dh : dh);
  BITMAPINFOHEADER dst = header(dw, dh, g.bits, g.bits == 16 ? FOURCC_YUY2 : BI_RGB, uint32_t(bytes));
  constexpr size_t kGuard = 4096;
  static KeptBuffer kept;
  uint8_t* const output = kept.take(bytes + 2 * kGuard);
  std::memset(output, 0xA5, kGuard);
  std::memset(output + kGuard + bytes, 0xA5, kGuard);
  ICDECOMPRESSEX ex{};
  ex.lpbiSrc = &src;
  ex.lpSrc = record.data();
  ex.lpbiDst = &dst;
  ex.lpDst = output + kGuard;
  // A session as a host holds one: begun when the output form changes or the
  // last one ended, so the frame buffers and the open reference file are kept
  // from frame to frame as they are in playback.
  static bool open = false;
  static BITMAPINFOHEADER openForm{};
  if (!open || std::memcmp(&openForm, &dst, sizeof dst) != 0) {
    call(w.id, ICM_DECOMPRESSEX_BEGIN, &ex);
    open = true;
    openForm = dst;
  }
  if (call(w.id, ICM_DECOMPRESSEX, &ex) != ICERR_OK) __builtin_trap();
  if (endSession) {
    call(w.id, ICM_DECOMPRESSEX_END);
    open = false;
  }
  for (size_t i = 0; i < kGuard; ++i)
    if (output[i] != 0xA5 || output[kGuard + bytes + i] != 0xA5) __builtin_trap();
  return 0;
}
