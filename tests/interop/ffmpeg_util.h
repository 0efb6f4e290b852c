// Helpers for the interop tests: run the ffmpeg binary, make DVCPRO HD frames
// from synthetic sources in a temporary directory, read raw pictures back, and
// compare planes by PSNR.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tsr::interop {

inline bool haveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// A private temporary directory for this test process, removed at exit.
inline const std::string& tempDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tessaron-interop-XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    static std::string cleanup;
    cleanup = s;
    std::atexit([] {
      if (cleanup.rfind("/tmp/tessaron-interop-", 0) == 0) std::system(("rm -rf '" + cleanup + "'").c_str());
    });
    return s;
  }();
  return dir;
}

inline std::string tempPath(const std::string& name) { return tempDir() + "/" + name; }

// Runs "ffmpeg -loglevel error -y <args>"; true on exit status 0.
inline bool ffmpeg(const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (n > 0) {
    data.resize(static_cast<size_t>(n));
    if (std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
  }
  std::fclose(f);
  return data;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// The ffmpeg settings that make DVCPRO HD frames of one of the four formats
// (FormatIndex 1 1080/60, 2 720/60, 3 1080/50, 4 720/50).
struct DvFormat {
  const char* name;
  const char* sourceSize;  // display size of the synthetic source
  const char* rate;
  int codedWidth, height, frameBytes;
};
inline const DvFormat& dvFormat(int formatIndex) {
  static const DvFormat f[5] = {
      {"", "", "", 0, 0, 0},
      {"1080_60", "1920x1080", "30000/1001", 1280, 1080, 480000},
      {"720_60", "1280x720", "60000/1001", 960, 720, 240000},
      {"1080_50", "1920x1080", "25", 1440, 1080, 576000},
      {"720_50", "1280x720", "50", 960, 720, 288000},
  };
  return f[formatIndex];
}

// Encodes `frames` frames of a lavfi source (e.g. "testsrc2", "smptehdbars",
// "mandelbrot") to DVCPRO HD; returns the path of the .dv file, or "" on failure.
inline std::string makeDvFile(int formatIndex, const std::string& source, int frames) {
  const DvFormat& f = dvFormat(formatIndex);
  const std::string path = tempPath(std::string(f.name) + "_" + source + "_" + std::to_string(frames) + ".dv");
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  const std::string args = "-f lavfi -i " + source + "=size=" + f.sourceSize + ":rate=" + f.rate +
                           " -frames:v " + std::to_string(frames) + " -vf scale=" +
                           std::to_string(f.codedWidth) + ":" + std::to_string(f.height) +
                           " -c:v dvvideo -pix_fmt yuv422p -f dv '" + path + "'";
  return ffmpeg(args) ? path : "";
}

// ffmpeg's decode of a DV file as raw frames of the given pixel format.
inline std::vector<uint8_t> ffmpegDecode(const std::string& dvPath, const std::string& pixFmt) {
  const std::string out = dvPath + "." + pixFmt + ".raw";
  if (!ffmpeg("-i '" + dvPath + "' -f rawvideo -pix_fmt " + pixFmt + " '" + out + "'")) return {};
  return readFile(out);
}

// PSNR of two 8-bit sample sequences read with the given strides (peak 255).
inline double psnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int count) {
  double se = 0;
  for (int i = 0; i < count; ++i) {
    const double d = double(a[static_cast<long>(i) * strideA]) - b[static_cast<long>(i) * strideB];
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * count / se);
}

}  // namespace tsr::interop
