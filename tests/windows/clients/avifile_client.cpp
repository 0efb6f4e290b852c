// A 32-bit AVIFile client of the installed codec, as players and editors use it:
//   avifile_client.exe OUTDIR play FILE.AVI SETTINGS FORMAT...
//       stores SETTINGS as the codec's settings, then plays every frame of the
//       file's video through AVIStreamGetFrameOpen/AVIStreamGetFrame once per
//       FORMAT (24 or 32 bits, "t" for rows from the top, "h" for half size:
//       24, 32t, 24h, ...): OUTDIR\FORMAT_N.dib is frame N as delivered (its
//       BITMAPINFOHEADER, then the bits), OUTDIR\input_N.bin its bytes in the file
//       and OUTDIR\format.bin the stream's format.
//   avifile_client.exe OUTDIR save W H FRAMES SETTINGS FILE.AVI
//       writes FRAMES moving W x H pictures into an uncompressed AVI file, then
//       compresses that stream with AVISaveV into FILE.AVI through TSRN.
// client.log says what each call answered.
#include <windows.h>
#include <vfw.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/parity_pattern.h"

#include "windows/clients/client.h"

namespace {

using client::note;
using client::storeSettings;
using client::writeFile;

const DWORD kTSRN = mmioFOURCC('T', 'S', 'R', 'N');
std::string fourcc(DWORD f) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char((f >> (8 * i)) & 0xFF);
  return s;
}

int play(const char* file, int formats, char** format) {
  PAVIFILE avi = nullptr;
  HRESULT hr = AVIFileOpenA(&avi, file, OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  note("open 0x%08lx", static_cast<unsigned long>(hr));
  if (FAILED(hr)) return 3;
  PAVISTREAM video = nullptr;
  hr = AVIFileGetStream(avi, &video, streamtypeVIDEO, 0);
  if (FAILED(hr)) return 3;
  AVISTREAMINFOA info{};
  AVIStreamInfoA(video, &info, sizeof info);
  LONG formatSize = 0;
  AVIStreamReadFormat(video, 0, nullptr, &formatSize);
  std::vector<char> streamFormat(formatSize);
  AVIStreamReadFormat(video, 0, streamFormat.data(), &formatSize);
  writeFile("format.bin", streamFormat.data(), streamFormat.size());
  const auto* source = reinterpret_cast<const BITMAPINFOHEADER*>(streamFormat.data());
  const LONG first = AVIStreamStart(video), frames = AVIStreamLength(video);
  note("stream handler %s compression %s %ldx%ld frames %ld", fourcc(info.fccHandler).c_str(),
       fourcc(source->biCompression).c_str(), source->biWidth, source->biHeight, frames);
  for (LONG n = 0; n < frames; ++n) {
    LONG bytes = 0;
    AVIStreamRead(video, first + n, 1, nullptr, 0, &bytes, nullptr);
    std::vector<char> input(bytes);
    AVIStreamRead(video, first + n, 1, input.data(), bytes, nullptr, nullptr);
    writeFile("input_" + std::to_string(n) + ".bin", input.data(), input.size());
    note("frame %ld: %ld bytes key %d", n, bytes, AVIStreamIsKeyFrame(video, first + n) ? 1 : 0);
  }
  for (int k = 0; k < formats; ++k) {
    const std::string name = format[k];
    const bool top = name.find('t') != std::string::npos, half = name.find('h') != std::string::npos;
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biWidth = half ? source->biWidth / 2 : source->biWidth;
    const LONG lines = half ? source->biHeight / 2 : source->biHeight;
    wanted.biHeight = top ? -lines : lines;
    wanted.biPlanes = 1;
    wanted.biBitCount = WORD(std::atoi(name.c_str()));
    wanted.biCompression = BI_RGB;
    wanted.biSizeImage = DWORD(wanted.biWidth * lines * (wanted.biBitCount / 8));
    PGETFRAME getter = AVIStreamGetFrameOpen(video, &wanted);
    note("%s: getframe %s", name.c_str(), getter ? "opened" : "refused");
    if (!getter) continue;
    int delivered = 0;
    for (LONG n = 0; n < frames; ++n) {
      auto* dib = static_cast<BITMAPINFOHEADER*>(AVIStreamGetFrame(getter, first + n));
      if (!dib) continue;
      ++delivered;
      const size_t size = dib->biSizeImage ? dib->biSizeImage
                                           : size_t(dib->biWidth) * std::abs(dib->biHeight) * (dib->biBitCount / 8);
      const char* bits = reinterpret_cast<const char*>(dib) + dib->biSize + dib->biClrUsed * sizeof(RGBQUAD);
      writeFile(name + "_" + std::to_string(n) + ".dib", dib, sizeof *dib, bits, size);
    }
    note("%s: %d of %ld frames delivered", name.c_str(), delivered, frames);
    AVIStreamGetFrameClose(getter);
  }
  AVIStreamRelease(video);
  AVIFileRelease(avi);
  return 0;
}

// Frame n of the pictures saved: the parity pattern with its blue moving.
std::vector<uint8_t> movingPicture(int w, int h, int n) {
  std::vector<uint8_t> p = tsrtest::parityPicture(w, h);
  for (size_t i = 0; i < p.size(); i += 3) p[i] = uint8_t(p[i] + 23 * n);
  return p;
}

int save(int w, int h, int frames, const char* target) {
  // The uncompressed source: a 24-bit AVI file of its own, read back as a stream.
  const std::string sourceName = client::gOut + "\\source.avi";
  PAVIFILE sourceFile = nullptr;
  HRESULT hr = AVIFileOpenA(&sourceFile, sourceName.c_str(), OF_CREATE | OF_WRITE, nullptr);
  if (FAILED(hr)) {
    note("source not created 0x%08lx", static_cast<unsigned long>(hr));
    return 3;
  }
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1001;
  info.dwRate = 30000;
  info.dwSuggestedBufferSize = DWORD(w * h * 3);
  SetRect(&info.rcFrame, 0, 0, w, h);
  PAVISTREAM source = nullptr;
  AVIFileCreateStreamA(sourceFile, &source, &info);
  BITMAPINFOHEADER format{};
  format.biSize = sizeof format;
  format.biWidth = w;
  format.biHeight = h;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = BI_RGB;
  format.biSizeImage = DWORD(w * h * 3);
  AVIStreamSetFormat(source, 0, &format, sizeof format);
  for (int n = 0; n < frames; ++n) {
    std::vector<uint8_t> picture = movingPicture(w, h, n);
    AVIStreamWrite(source, n, 1, picture.data(), LONG(picture.size()), AVIIF_KEYFRAME, nullptr, nullptr);
  }
  AVIStreamRelease(source);
  AVIFileRelease(sourceFile);

  hr = AVIStreamOpenFromFileA(&source, sourceName.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr);
  if (FAILED(hr)) return 3;
  AVICOMPRESSOPTIONS options{};
  options.fccType = streamtypeVIDEO;
  options.fccHandler = kTSRN;
  options.dwFlags = AVICOMPRESSF_VALID;
  LPAVICOMPRESSOPTIONS all[1] = {&options};
  PAVISTREAM streams[1] = {source};
  hr = AVISaveVA(target, nullptr, nullptr, 1, streams, all);
  note("avisave 0x%08lx", static_cast<unsigned long>(hr));
  AVIStreamRelease(source);
  return SUCCEEDED(hr) ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: avifile_client OUTDIR play|save ...\n");
    return 1;
  }
  if (!client::openOutput(argv[1])) return 2;
  AVIFileInit();
  int rc = 1;
  if (std::strcmp(argv[2], "play") == 0 && argc >= 6) {
    storeSettings(argv[4]);
    rc = play(argv[3], argc - 5, argv + 5);
  } else if (std::strcmp(argv[2], "save") == 0 && argc >= 8) {
    storeSettings(argv[6]);
    rc = save(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[7]);
  }
  AVIFileExit();
  note("done %d", rc);
  std::fclose(client::gLog);
  return rc;
}
