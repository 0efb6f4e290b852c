// A small Win32 host for the Windows codec: installs tessaronCodec.dll as the
// 'vidc.TSRN' driver and goes through the system's installable-compressor
// manager (msvfw32) as real hosts do, writing what it gets into OUTDIR so that
// a test can compare it with the Linux build's results.
//   windows_host.exe CODEC.DLL OUTDIR               the parity run
//   windows_host.exe CODEC.DLL OUTDIR green FI... [-register FILTER.DLL...]
//                                                   Green playback (greenPlayback)
//   windows_host.exe CODEC.DLL OUTDIR dialogs       the dialogs (runDialogScenarios, dialog_robot.cpp)
//   windows_host.exe CODEC.DLL OUTDIR overlays      burned-in timecode and error screens
//                                                   (overlayPictures)
//   windows_host.exe CODEC.DLL OUTDIR pool FRAMES   many frames in one process, unloading, a
//                                                   refused thread start (poolFrames)
//   windows_host.exe CODEC.DLL OUTDIR bench SECONDS frames per second (benchFrames)
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/parity_pattern.h"

namespace {

const char* kKey = "SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN";
const DWORD kTSRN = mmioFOURCC('T', 'S', 'R', 'N');

std::string gOut;
FILE* gLog = nullptr;

void note(const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  vfprintf(gLog, fmt, a);
  va_end(a);
  fputc('\n', gLog);
  fflush(gLog);
}

bool writeFile(const std::string& name, const void* data, size_t size) {
  FILE* f = std::fopen((gOut + "\\" + name).c_str(), "wb");
  if (!f) return false;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

void storeSettings(const char* text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "strSettings", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
    RegCloseKey(key);
  }
}


BITMAPINFOHEADER header(int w, int h, int bits, DWORD compression, DWORD size) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = WORD(bits);
  b.biCompression = compression;
  b.biSizeImage = size;
  return b;
}

// Lines of the message-box file the codec appends to (TESSARON_MESSAGE_LOG).
int messageBoxesShown() {
  const char* path = std::getenv("TESSARON_MESSAGE_LOG");
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 0;
  int lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;)
    if (c == '\n') ++lines;
  std::fclose(f);
  return lines;
}

// The processors the codec counts for its workers (those of the system's mask
// among the first sixteen), so that the test can run the Linux codec with as many.
void noteProcessors() {
  DWORD_PTR processMask = 0, systemMask = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask);
  int processors = 0;
  for (int i = 0; i < 16; ++i)
    if (systemMask & (DWORD_PTR(1) << i)) ++processors;
  note("processors %d", processors);
}

// One w x h frame of the parity picture as the stored settings make it: a
// self-contained frame or a ReferenceRecord.
std::vector<uint8_t> compressParityPicture(HIC hic, int w, int h) {
  std::vector<uint8_t> pic = tsrtest::parityPicture(w, h);
  BITMAPINFOHEADER in = header(w, h, 24, BI_RGB, DWORD(pic.size()));
  BITMAPINFOHEADER out{};
  ICCompressGetFormat(hic, &in, &out);
  DWORD size = ICCompressGetSize(hic, &in, &out);
  std::vector<uint8_t> frame(size);
  ICCompressBegin(hic, &in, &out);
  DWORD flags = 0, ckid = 0;
  out.biSizeImage = size;
  ICCompress(hic, 0, &out, frame.data(), &in, pic.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr);
  ICCompressEnd(hic);
  frame.resize(out.biSizeImage);
  return frame;
}

// One self-contained frame of the parity picture at Blue (60 Hz for FormatIndex 1, 2).
std::vector<uint8_t> compressParityFrame(HIC hic, int fi, int w, int h) {
  storeSettings(fi <= 2 ? "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"
                        : "4 1 0 0 0 0 1 1 0 0 0 0 0 0 0 0 c:\\tessaron\\");
  return compressParityPicture(hic, w, h);
}

// Green playback: registers the filter DLLs named after -register (DllRegisterServer),
// then for each FormatIndex given renders one parity frame at Blue and plays it
// three times at Green in one decompression session into a 32-bit bottom-up
// picture, written as green<FI>_<n>.bgra, then once at half size into a 24-bit
// top-down one (green<FI>_half.bgr).  host.log notes each frame's result
// and how many message boxes have been shown by then.
int greenPlayback(const char* codec, int argc, char** argv) {
  std::vector<int> formats;
  int i = 0;
  for (; i < argc && std::strcmp(argv[i], "-register") != 0; ++i) formats.push_back(std::atoi(argv[i]));
  std::vector<HMODULE> registered;
  for (++i; i < argc; ++i) {
    HMODULE filters = LoadLibraryA(argv[i]);
    registered.push_back(filters);
    auto doRegister = filters ? reinterpret_cast<HRESULT(WINAPI*)()>(
                                    reinterpret_cast<void*>(GetProcAddress(filters, "DllRegisterServer")))
                              : nullptr;
    note("register %s: %s 0x%lx", argv[i], filters ? "loaded" : "not loaded",
         doRegister ? static_cast<unsigned long>(doRegister()) : 0xFFFFFFFFul);
  }
  if (!ICInstall(ICTYPE_VIDEO, kTSRN, LPARAM(codec), nullptr, ICINSTALL_DRIVER)) note("ICInstall failed");
  HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_COMPRESS);
  if (!hic) {
    note("ICOpen failed");
    return 3;
  }
  for (int fi : formats) {
    const int w = fi == 2 || fi == 4 ? 1280 : 1920, h = w == 1280 ? 720 : 1080;
    std::vector<uint8_t> frame = compressParityFrame(hic, fi, w, h);
    char fname[64];
    std::snprintf(fname, sizeof fname, "green%d.dif", fi);
    writeFile(fname, frame.data(), frame.size());
    storeSettings(fi <= 2 ? "4 0 1 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"
                          : "4 0 1 0 0 0 1 1 0 0 0 0 0 0 0 0 c:\\tessaron\\");
    HIC player = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_DECOMPRESS);  // an open reloads the settings
    BITMAPINFOHEADER src = header(w, h, 24, kTSRN, DWORD(frame.size()));
    BITMAPINFOHEADER dst = header(w, h, 32, BI_RGB, DWORD(w * h * 4));
    std::vector<uint8_t> picture(dst.biSizeImage);
    ICDecompressExBegin(player, 0, &src, frame.data(), 0, 0, w, h, &dst, picture.data(), 0, 0, w, h);
    for (int n = 0; n < 3; ++n) {
      std::fill(picture.begin(), picture.end(), uint8_t(0));
      LRESULT d = ICDecompressEx(player, 0, &src, frame.data(), 0, 0, w, h, &dst, picture.data(), 0, 0, w, h);
      note("green %d frame %d: result %ld boxes %d", fi, n, long(d), messageBoxesShown());
      std::snprintf(fname, sizeof fname, "green%d_%d.bgra", fi, n);
      writeFile(fname, picture.data(), picture.size());
    }
    ICDecompressExEnd(player);
    // A second session: half size, 24-bit, top-down.
    BITMAPINFOHEADER half = header(w / 2, -(h / 2), 24, BI_RGB, DWORD(w / 2 * h / 2 * 3));
    std::vector<uint8_t> small(half.biSizeImage);
    ICDecompressExBegin(player, 0, &src, frame.data(), 0, 0, w, h, &half, small.data(), 0, 0, w / 2, h / 2);
    LRESULT d = ICDecompressEx(player, 0, &src, frame.data(), 0, 0, w, h, &half, small.data(), 0, 0, w / 2, h / 2);
    ICDecompressExEnd(player);
    note("green %d half: result %ld boxes %d", fi, long(d), messageBoxesShown());
    std::snprintf(fname, sizeof fname, "green%d_half.bgr", fi);
    writeFile(fname, small.data(), small.size());
    ICClose(player);
  }
  ICClose(hic);  // the last instance: the driver is freed and stops its graphs
  ICRemove(ICTYPE_VIDEO, kTSRN, 0);
  // The test decoder tells how many graphs were built and how many frames went through.
  for (HMODULE m : registered)
    if (auto counts = m ? reinterpret_cast<void (*)(long*, long*)>(
                              reinterpret_cast<void*>(GetProcAddress(m, "tessaronTestDecoderCounts")))
                        : nullptr) {
      long made = 0, decoded = 0;
      counts(&made, &decoded);
      note("decoders made %ld frames decoded %ld", made, decoded);
    }
  note("done");
  return 0;
}

// One decompression session of one srcW x srcH input into a picture of the
// output's format, first filled with the byte fill, in a codec instance opened
// after the settings were stored.
std::vector<uint8_t> playOnce(std::vector<uint8_t>& input, BITMAPINFOHEADER dst, int srcW = 1920, int srcH = 1080,
                              uint8_t fill = 0) {
  HIC player = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_DECOMPRESS);  // an open reloads the settings
  BITMAPINFOHEADER src = header(srcW, srcH, 24, kTSRN, DWORD(input.size()));
  std::vector<uint8_t> picture(dst.biSizeImage, fill);
  const int w = dst.biWidth, h = dst.biHeight < 0 ? -dst.biHeight : dst.biHeight;
  ICDecompressExBegin(player, 0, &src, input.data(), 0, 0, srcW, srcH, &dst, picture.data(), 0, 0, w, h);
  ICDecompressEx(player, 0, &src, input.data(), 0, 0, srcW, srcH, &dst, picture.data(), 0, 0, w, h);
  ICDecompressExEnd(player);
  ICClose(player);
  return picture;
}

// The text overlays as the Windows codec draws them with GDI: the timecode
// burned into 1080/60 pictures of both row orders (burn.up.bgra,
// burn.down.bgra, the frame as burn.frame), and the error screen of a record
// whose reference file has gone, 32-bit bottom-up (error.bgra) and YUY2
// top-down (error.yuy2).
int overlayPictures(const char* codec) {
  if (!ICInstall(ICTYPE_VIDEO, kTSRN, LPARAM(codec), nullptr, ICINSTALL_DRIVER)) note("ICInstall failed");
  HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_COMPRESS);
  if (!hic) {
    note("ICOpen failed");
    return 3;
  }
  std::vector<uint8_t> frame = compressParityFrame(hic, 1, 1920, 1080);
  writeFile("burn.frame", frame.data(), frame.size());
  storeSettings("4 1 0 0 0 1 0 1 0 0 0 1 0 0 0 0 c:\\tessaron\\");  // Blue, timecode burned in
  for (int h : {1080, -1080}) {
    std::vector<uint8_t> picture = playOnce(frame, header(1920, h, 32, BI_RGB, 1920 * 1080 * 4));
    writeFile(h > 0 ? "burn.up.bgra" : "burn.down.bgra", picture.data(), picture.size());
  }

  CreateDirectoryA("c:\\tsrgdi", nullptr);
  storeSettings("4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tsrgdi\\");  // Blue, reference files
  std::vector<uint8_t> record = compressParityPicture(hic, 1920, 1080);
  WIN32_FIND_DATAA found;
  HANDLE files = FindFirstFileA("c:\\tsrgdi\\tsrn\\File*.tsrn", &found);
  if (files != INVALID_HANDLE_VALUE) {
    do DeleteFileA((std::string("c:\\tsrgdi\\tsrn\\") + found.cFileName).c_str());
    while (FindNextFileA(files, &found));
    FindClose(files);
  }
  std::vector<uint8_t> picture = playOnce(record, header(1920, 1080, 32, BI_RGB, 1920 * 1080 * 4));
  writeFile("error.bgra", picture.data(), picture.size());
  // A 16-bit frame makes the codec's output YUY2 from then on.
  picture = playOnce(record, header(1920, -1080, 16, mmioFOURCC('Y', 'U', 'Y', '2'), 1920 * 1080 * 2));
  writeFile("error.yuy2", picture.data(), picture.size());

  ICClose(hic);
  ICRemove(ICTYPE_VIDEO, kTSRN, 0);
  note("done");
  return 0;
}

// The 'pool' and 'bench' modes: many frames through one loaded codec, and the
// codec driven through its DriverProc as a host that loads it itself.
using DriverProcFn = LRESULT(WINAPI*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);

bool loaded(const char* codec) {
  const char* base = std::strrchr(codec, '\\');
  return GetModuleHandleA(base ? base + 1 : codec) != nullptr;
}

// Decodes a 1920x1080 frame into picture (32-bit bottom-up, sized by the caller)
// through ICM_DECOMPRESSEX of a driver instance reached through DriverProc
// (the session left open); true when the picture equals expected.
bool decodeThrough(DriverProcFn proc, DWORD_PTR id, std::vector<uint8_t>& frame, std::vector<uint8_t>& picture,
                   const std::vector<uint8_t>& expected) {
  BITMAPINFOHEADER src = header(1920, 1080, 24, kTSRN, DWORD(frame.size()));
  BITMAPINFOHEADER dst = header(1920, 1080, 32, BI_RGB, 1920 * 1080 * 4);
  std::fill(picture.begin(), picture.end(), uint8_t(0));
  ICDECOMPRESSEX dx{};
  dx.lpbiSrc = &src;
  dx.lpSrc = frame.data();
  dx.lpbiDst = &dst;
  dx.lpDst = picture.data();
  dx.dxSrc = dx.dxDst = 1920;
  dx.dySrc = dx.dyDst = 1080;
  proc(id, nullptr, ICM_DECOMPRESSEX_BEGIN, LPARAM(&dx), sizeof dx);
  proc(id, nullptr, ICM_DECOMPRESSEX, LPARAM(&dx), sizeof dx);
  return picture == expected;
}

DWORD_PTR openThrough(DriverProcFn proc) {
  ICOPEN open{};
  open.dwSize = sizeof open;
  open.fccType = ICTYPE_VIDEO;
  open.fccHandler = kTSRN;
  open.dwFlags = ICMODE_DECOMPRESS;
  proc(0, nullptr, DRV_LOAD, 0, 0);
  proc(0, nullptr, DRV_ENABLE, 0, 0);
  return DWORD_PTR(proc(0, nullptr, DRV_OPEN, 0, LPARAM(&open)));
}

// Takes every free range of the address space of at least 1 MiB, so that no
// thread stack can be reserved (the C library's heap is grown first, so that
// small allocations still succeed).  Returns the ranges taken.
std::vector<void*> takeAddressSpace() {
  std::vector<void*> blocks;
  std::vector<void*> small;
  for (int i = 0; i < 4096; ++i) small.push_back(std::malloc(1024));
  for (void* p : small) std::free(p);
  blocks.reserve(8192);
  for (SIZE_T size = SIZE_T(1) << 28; size >= (SIZE_T(1) << 20); size /= 2)
    while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) blocks.push_back(p);
  return blocks;
}

// pool FRAMES: in one process, through msvfw32, FRAMES renders of the parity
// picture at 1080/60 and 720/60 and FRAMES decodes of each frame into 32-bit
// bottom-up pictures (the first and last frames as frame<FI>.dif and last<FI>.dif,
// the picture as picture<FI>.bgra; the log says whether all pictures were alike),
// the last ICClose unloading the codec.  Then the codec loaded by
// this host and driven through DriverProc: a decode, DRV_FREE and DRV_LOAD, a
// decode whose helper threads cannot start (the address space taken), one after
// it, DRV_FREE and FreeLibrary; last, a decode and FreeLibrary without DRV_FREE
// (the process must still end cleanly).
int poolFrames(const char* codec, int count) {
  noteProcessors();
  if (!ICInstall(ICTYPE_VIDEO, kTSRN, LPARAM(codec), nullptr, ICINSTALL_DRIVER)) note("ICInstall failed");
  HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_COMPRESS);
  if (!hic) {
    note("ICOpen failed");
    return 3;
  }
  std::vector<uint8_t> frame1080, picture1080;
  for (int fi : {1, 2}) {
    const int w = fi == 1 ? 1920 : 1280, h = fi == 1 ? 1080 : 720;
    std::vector<uint8_t> first = compressParityFrame(hic, fi, w, h), last, picture;
    int picturesAlike = 0;
    BITMAPINFOHEADER src = header(w, h, 24, kTSRN, DWORD(first.size()));
    BITMAPINFOHEADER dst = header(w, h, 32, BI_RGB, DWORD(w * h * 4));
    std::vector<uint8_t> decoded(dst.biSizeImage);
    ICDecompressExBegin(hic, 0, &src, first.data(), 0, 0, w, h, &dst, decoded.data(), 0, 0, w, h);
    for (int n = 0; n < count; ++n) {
      last = compressParityPicture(hic, w, h);
      std::fill(decoded.begin(), decoded.end(), uint8_t(0));
      ICDecompressEx(hic, 0, &src, first.data(), 0, 0, w, h, &dst, decoded.data(), 0, 0, w, h);
      if (n == 0) picture = decoded;
      picturesAlike += decoded == picture;
    }
    ICDecompressExEnd(hic);
    note("pool %d: pictures alike %d of %d", fi, picturesAlike, count);
    writeFile("frame" + std::to_string(fi) + ".dif", first.data(), first.size());
    writeFile("last" + std::to_string(fi) + ".dif", last.data(), last.size());
    writeFile("picture" + std::to_string(fi) + ".bgra", picture.data(), picture.size());
    if (fi == 1) frame1080 = first, picture1080 = picture;
  }
  const bool before = loaded(codec);
  ICClose(hic);  // the last instance: DRV_FREE, then the library is unloaded
  note("ICClose unloads the codec: %s", before && !loaded(codec) ? "yes" : "no");
  ICRemove(ICTYPE_VIDEO, kTSRN, 0);

  HMODULE library = LoadLibraryA(codec);
  auto proc = library ? reinterpret_cast<DriverProcFn>(reinterpret_cast<void*>(GetProcAddress(library, "DriverProc")))
                      : nullptr;
  if (!proc) {
    note("DriverProc not found");
    return 4;
  }
  DWORD_PTR id = openThrough(proc);
  std::vector<uint8_t> picture(picture1080.size());
  note("first decode alike: %s", decodeThrough(proc, id, frame1080, picture, picture1080) ? "yes" : "no");
  proc(0, nullptr, DRV_FREE, 0, 0);  // the helpers end; the frame buffers stay with the open session
  proc(0, nullptr, DRV_LOAD, 0, 0);
  const int boxes = messageBoxesShown();
  std::vector<void*> taken = takeAddressSpace();
  decodeThrough(proc, id, frame1080, picture, picture1080);
  const int refused = messageBoxesShown() - boxes;
  for (void* p : taken) VirtualFree(p, 0, MEM_RELEASE);
  note("helpers refused: boxes %d, %zu ranges taken", refused, taken.size());
  note("decode after the refusal alike: %s", decodeThrough(proc, id, frame1080, picture, picture1080) ? "yes" : "no");
  proc(id, nullptr, ICM_DECOMPRESSEX_END, 0, 0);
  proc(id, nullptr, DRV_CLOSE, 0, 0);
  proc(0, nullptr, DRV_DISABLE, 0, 0);
  proc(0, nullptr, DRV_FREE, 0, 0);
  FreeLibrary(library);
  note("DRV_FREE and FreeLibrary unload the codec: %s", loaded(codec) ? "no" : "yes");

  // A host that unloads the library without DRV_FREE: the parked helpers keep
  // it loaded, and the process ends cleanly.
  library = LoadLibraryA(codec);
  proc = library ? reinterpret_cast<DriverProcFn>(reinterpret_cast<void*>(GetProcAddress(library, "DriverProc")))
                 : nullptr;
  if (!proc) return 4;
  id = openThrough(proc);
  note("decode before FreeLibrary without DRV_FREE alike: %s",
       decodeThrough(proc, id, frame1080, picture, picture1080) ? "yes" : "no");
  FreeLibrary(library);
  note("FreeLibrary without DRV_FREE keeps the codec loaded: %s", loaded(codec) ? "yes" : "no");
  note("done");
  return 0;
}

// bench SECONDS: Blue 1080/60 frames decoded into 1920x1080x32 pictures for
// about SECONDS seconds, then as many encoded; the log gives frames per second.
int benchFrames(const char* codec, double seconds) {
  noteProcessors();
  if (!ICInstall(ICTYPE_VIDEO, kTSRN, LPARAM(codec), nullptr, ICINSTALL_DRIVER)) note("ICInstall failed");
  HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_COMPRESS);
  if (!hic) return 3;
  std::vector<uint8_t> frame = compressParityFrame(hic, 1, 1920, 1080);
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  auto elapsed = [&] {
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
  };
  BITMAPINFOHEADER src = header(1920, 1080, 24, kTSRN, DWORD(frame.size()));
  BITMAPINFOHEADER dst = header(1920, 1080, 32, BI_RGB, 1920 * 1080 * 4);
  std::vector<uint8_t> picture(dst.biSizeImage);
  ICDecompressExBegin(hic, 0, &src, frame.data(), 0, 0, 1920, 1080, &dst, picture.data(), 0, 0, 1920, 1080);
  ICDecompressEx(hic, 0, &src, frame.data(), 0, 0, 1920, 1080, &dst, picture.data(), 0, 0, 1920, 1080);
  int frames = 0;
  QueryPerformanceCounter(&start);
  while (elapsed() < seconds) {
    ICDecompressEx(hic, 0, &src, frame.data(), 0, 0, 1920, 1080, &dst, picture.data(), 0, 0, 1920, 1080);
    ++frames;
  }
  note("bench decode 1080 to 32-bit: %d frames %.3f s %.1f fps", frames, elapsed(), frames / elapsed());
  ICDecompressExEnd(hic);
  std::vector<uint8_t> pic = tsrtest::parityPicture(1920, 1080);
  BITMAPINFOHEADER in = header(1920, 1080, 24, BI_RGB, DWORD(pic.size())), out{};
  ICCompressGetFormat(hic, &in, &out);
  std::vector<uint8_t> coded(ICCompressGetSize(hic, &in, &out));
  ICCompressBegin(hic, &in, &out);
  frames = 0;
  QueryPerformanceCounter(&start);
  while (elapsed() < seconds) {
    DWORD flags = 0, ckid = 0;
    BITMAPINFOHEADER o = out;
    o.biSizeImage = DWORD(coded.size());
    ICCompress(hic, 0, &o, coded.data(), &in, pic.data(), &ckid, &flags, frames, 0, 0, nullptr, nullptr);
    ++frames;
  }
  note("bench encode 1080 from 24-bit: %d frames %.3f s %.1f fps", frames, elapsed(), frames / elapsed());
  ICCompressEnd(hic);
  ICClose(hic);
  ICRemove(ICTYPE_VIDEO, kTSRN, 0);
  note("done");
  return 0;
}

}  // namespace

int runDialogScenarios(const char* dll, const std::string& outDir);

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: windows_host CODEC.DLL OUTDIR [COMMAND ARGS...]\n");
    return 1;
  }
  gOut = argv[2];
  if (argc >= 4 && std::strcmp(argv[3], "dialogs") == 0) return runDialogScenarios(argv[1], gOut);
  gLog = std::fopen((gOut + "\\host.log").c_str(), "w");
  if (!gLog) return 2;
  if (argc >= 4 && std::strcmp(argv[3], "green") == 0) {
    int rc = greenPlayback(argv[1], argc - 4, argv + 4);
    std::fclose(gLog);
    return rc;
  }
  if (argc >= 4 && std::strcmp(argv[3], "overlays") == 0) {
    int rc = overlayPictures(argv[1]);
    std::fclose(gLog);
    return rc;
  }
  if (argc >= 5 && (std::strcmp(argv[3], "pool") == 0 || std::strcmp(argv[3], "bench") == 0)) {
    int rc = argv[3][0] == 'p' ? poolFrames(argv[1], std::atoi(argv[4])) : benchFrames(argv[1], std::atof(argv[4]));
    std::fclose(gLog);
    return rc;
  }

  if (!ICInstall(ICTYPE_VIDEO, kTSRN, LPARAM(argv[1]), nullptr, ICINSTALL_DRIVER)) note("ICInstall failed");
  // Blue, self-contained frames, 60 Hz.
  storeSettings("4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\");
  HIC hic = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_COMPRESS);
  if (!hic) {
    note("ICOpen failed");
    return 3;
  }

  noteProcessors();

  ICINFO info{};
  LRESULT got = ICGetInfo(hic, &info, sizeof info);
  char name[64] = {}, desc[256] = {};
  WideCharToMultiByte(CP_ACP, 0, info.szName, -1, name, sizeof name, nullptr, nullptr);
  WideCharToMultiByte(CP_ACP, 0, info.szDescription, -1, desc, sizeof desc, nullptr, nullptr);
  note("ICGetInfo %ld flags 0x%lx version 0x%lx name %s description %s", long(got), info.dwFlags, info.dwVersion,
       name, desc);

  char state[256] = {};
  LRESULT stateSize = ICGetStateSize(hic);
  ICGetState(hic, state, sizeof state);
  note("ICGetState size %ld text %s", long(stateSize), state);
  writeFile("state.bin", state, sizeof state);
  ICSetState(hic, state, sizeof state);

  struct Format {
    int fi, w, h;
    const char* settings;
  } formats[] = {
      {1, 1920, 1080, "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
      {2, 1280, 720, "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
      {3, 1920, 1080, "4 1 0 0 0 0 1 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
      {4, 1280, 720, "4 1 0 0 0 0 1 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
  };
  std::vector<std::vector<uint8_t>> frames;
  for (const Format& f : formats) {
    storeSettings(f.settings);
    std::vector<uint8_t> pic = tsrtest::parityPicture(f.w, f.h);
    BITMAPINFOHEADER in = header(f.w, f.h, 24, BI_RGB, DWORD(pic.size()));
    BITMAPINFOHEADER out{};
    ICCompressGetFormat(hic, &in, &out);
    LRESULT q = ICCompressQuery(hic, &in, &out);
    DWORD size = ICCompressGetSize(hic, &in, &out);
    std::vector<uint8_t> frame(size);
    LRESULT b = ICCompressBegin(hic, &in, &out);
    DWORD flags = 0, ckid = 0;
    out.biSizeImage = size;
    LRESULT c = ICCompress(hic, 0, &out, frame.data(), &in, pic.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr);
    ICCompressEnd(hic);
    note("format %d: query %ld size %lu begin %ld compress %ld bytes %lu", f.fi, long(q), size, long(b), long(c),
         out.biSizeImage);
    char fname[64];
    std::snprintf(fname, sizeof fname, "frame%d.dif", f.fi);
    writeFile(fname, frame.data(), out.biSizeImage);
    frames.push_back(std::vector<uint8_t>(frame.begin(), frame.begin() + out.biSizeImage));

    // Decompress it again at Blue into a 32-bit bottom-up picture.
    BITMAPINFOHEADER src = header(f.w, f.h, 24, kTSRN, out.biSizeImage);
    BITMAPINFOHEADER dst = header(f.w, f.h, 32, BI_RGB, DWORD(f.w * f.h * 4));
    std::vector<uint8_t> decoded(dst.biSizeImage);
    LRESULT dq = ICDecompressExQuery(hic, 0, &src, nullptr, 0, 0, f.w, f.h, &dst, nullptr, 0, 0, f.w, f.h);
    ICDecompressExBegin(hic, 0, &src, frame.data(), 0, 0, f.w, f.h, &dst, decoded.data(), 0, 0, f.w, f.h);
    LRESULT d = ICDecompressEx(hic, 0, &src, frame.data(), 0, 0, f.w, f.h, &dst, decoded.data(), 0, 0, f.w, f.h);
    ICDecompressExEnd(hic);
    note("format %d: decompress query %ld result %ld", f.fi, long(dq), long(d));
    std::snprintf(fname, sizeof fname, "picture%d.bgra", f.fi);
    writeFile(fname, decoded.data(), decoded.size());
  }

  // Reference mode (frames into a .tsrn file, ReferenceRecords for the host)
  // and proxy-only mode, 1080/60, each record played back at Blue and Red.
  CreateDirectoryA("c:\\tsrtest", nullptr);
  struct Mode {
    const char* name;
    const char* settings;
  } modes[] = {{"reference", "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tsrtest\\"},
               {"proxy", "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 c:\\tsrtest\\"}};
  for (const Mode& mode : modes) {
    storeSettings(mode.settings);
    std::vector<uint8_t> pic = tsrtest::parityPicture(1920, 1080);
    BITMAPINFOHEADER in = header(1920, 1080, 24, BI_RGB, DWORD(pic.size()));
    BITMAPINFOHEADER out{};
    ICCompressGetFormat(hic, &in, &out);
    DWORD size = ICCompressGetSize(hic, &in, &out);
    std::vector<uint8_t> record(size);
    LRESULT b = ICCompressBegin(hic, &in, &out);
    DWORD flags = 0, ckid = 0;
    out.biSizeImage = size;
    LRESULT c = ICCompress(hic, 0, &out, record.data(), &in, pic.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr);
    ICCompressEnd(hic);
    note("%s: begin %ld compress %ld bytes %lu", mode.name, long(b), long(c), out.biSizeImage);
    writeFile(std::string(mode.name) + ".record", record.data(), out.biSizeImage);
    for (int level = 0; level < 2; ++level) {
      // Blue, then Red (the decompressor reloads the settings about once a second).
      storeSettings(level == 0 ? "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tsrtest\\"
                               : "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 c:\\tsrtest\\");
      HIC player = ICOpen(ICTYPE_VIDEO, kTSRN, ICMODE_DECOMPRESS);  // an open reloads the settings
      BITMAPINFOHEADER src = header(1920, 1080, 24, kTSRN, out.biSizeImage);
      BITMAPINFOHEADER dst = header(1920, 1080, 32, BI_RGB, 1920 * 1080 * 4);
      std::vector<uint8_t> decoded(dst.biSizeImage);
      ICDecompressExBegin(player, 0, &src, record.data(), 0, 0, 1920, 1080, &dst, decoded.data(), 0, 0, 1920, 1080);
      ICDecompressEx(player, 0, &src, record.data(), 0, 0, 1920, 1080, &dst, decoded.data(), 0, 0, 1920, 1080);
      ICDecompressExEnd(player);
      ICClose(player);
      writeFile(std::string(mode.name) + (level == 0 ? ".blue.bgra" : ".red.bgra"), decoded.data(), decoded.size());
    }
  }
  // The reference render's file is the one holding a frame (a proxy-only render
  // leaves a file of its header alone).
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA("c:\\tsrtest\\tsrn\\File*.tsrn", &found);
  std::string path;
  DWORD largest = 0;
  if (h != INVALID_HANDLE_VALUE) {
    do
      if (found.nFileSizeLow >= largest) {
        largest = found.nFileSizeLow;
        path = std::string("c:\\tsrtest\\tsrn\\") + found.cFileName;
      }
    while (FindNextFileA(h, &found));
    FindClose(h);
  }
  if (!path.empty()) {
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::vector<uint8_t> bytes(600000);
      size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      writeFile("reference.tsrn", bytes.data(), n);
      note("reference file %s %zu bytes", path.c_str(), n);
    }
  }

  // The private MXF open message on a file that is not a clip still answers 0.
  DWORD clip[5] = {};
  LRESULT m = ICSendMessage(hic, 0x3FF6, DWORD_PTR("c:\\nonexistent.mxf"), DWORD_PTR(clip));
  note("mxf open %ld", long(m));

  // The private MXF messages on the reference file (an OP-Atom clip of its own):
  // the clip's description, then its first frame read.
  if (!path.empty()) {
    DWORD info[5] = {};
    const LRESULT opened = ICSendMessage(hic, 0x3FF6, DWORD_PTR(path.c_str()), DWORD_PTR(info));
    DWORD record[4] = {9, 9, 9, 9};
    const LRESULT read = ICSendMessage(hic, 0x3FF8, 0, DWORD_PTR(record));
    note("mxf clip %ld: %lu %08lx %ld %ld %ld read %ld %lu", long(opened), info[0], info[1], long(info[2]),
         long(info[3]), long(info[4]), long(read), record[3]);
  }

  // The other output forms of the four self-contained frames, each session in
  // an instance opened after its settings were stored, into pictures pre-filled
  // with 0x5A (what the codec leaves alone stays 0x5A): Yellow at half size,
  // 32-bit bottom-up (<FI>.yellow.bgra); Blue 24-bit top-down (<FI>.blue.bgr);
  // Yellow with rotate180 at half size, 32-bit top-down (<FI>.rotated.bgra);
  // then, since a 16-bit frame makes the codec demand YUY2 from then on, Blue
  // into YUY2 at the coded size (<FI>.blue.yuy2).
  for (int pass = 0; pass < 2; ++pass)
    for (const Format& f : formats) {
      const std::string fi = std::to_string(f.fi), rest = std::string(f.settings).substr(8);
      const std::string blue = "4 1 0 0 " + rest;
      std::vector<uint8_t>& frame = frames[f.fi - 1];
      auto play = [&](const std::string& settings, BITMAPINFOHEADER dst, const std::string& name) {
        storeSettings(settings.c_str());
        std::vector<uint8_t> picture = playOnce(frame, dst, f.w, f.h, 0x5A);
        writeFile(fi + name, picture.data(), picture.size());
      };
      if (pass == 1) {
        play(blue, header(f.w, f.h, 16, mmioFOURCC('Y', 'U', 'Y', '2'), DWORD(f.w * f.h * 2)), ".blue.yuy2");
        continue;
      }
      const std::string yellow = "4 0 0 1 " + rest;
      play(yellow, header(f.w / 2, f.h / 2, 32, BI_RGB, DWORD(f.w * f.h)), ".yellow.bgra");
      play(blue, header(f.w, -f.h, 24, BI_RGB, DWORD(f.w * f.h * 3)), ".blue.bgr");
      std::string rotated = yellow;
      rotated[20] = '1';  // rotate180
      play(rotated, header(f.w / 2, -(f.h / 2), 32, BI_RGB, DWORD(f.w * f.h)), ".rotated.bgra");
    }

  ICClose(hic);
  ICRemove(ICTYPE_VIDEO, kTSRN, 0);
  note("done");
  std::fclose(gLog);
  return 0;
}
