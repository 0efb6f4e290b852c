// tessaron host: a y4m file checked frame by frame before libavformat reads it,
// which drops a last frame the file cuts short without saying so.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "input/input.h"

namespace host {

namespace {
// Bytes of one picture of W x H in the y4m colour space named by C (4:2:0 when absent).
long long pictureBytes(long long w, long long h, const std::string& c) {
  const long long luma = w * h, half = ((w + 1) / 2) * h, quarter = ((w + 1) / 2) * ((h + 1) / 2);
  if (c.rfind("mono", 0) == 0) return c.find("16") != std::string::npos ? 2 * luma : luma;
  // 422p10, 444p12, ...: two bytes a sample.
  const bool deep = c.find("p9") != std::string::npos || c.find("p1") != std::string::npos;
  long long n = 0;
  if (c.rfind("444alpha", 0) == 0) n = 4 * luma;
  else if (c.rfind("444", 0) == 0) n = 3 * luma;
  else if (c.rfind("422", 0) == 0) n = luma + 2 * half;
  else if (c.rfind("411", 0) == 0) n = luma + 2 * (((w + 3) / 4) * h);
  else n = luma + 2 * quarter;  // 420, 420jpeg, 420mpeg2, 420paldv, 420p10, ...
  if (deep) n *= 2;
  return n;
}
}  // namespace

bool checkY4mWhole(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;  // a pipe is read once, by the reader
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;  // the reader reports it
  char line[4096];
  bool ok = true;
  if (std::fgets(line, sizeof line, f) && std::strncmp(line, "YUV4MPEG2 ", 10) == 0) {
    long long w = 0, h = 0;
    std::string c;
    for (char* t = std::strtok(line + 10, " \n"); t; t = std::strtok(nullptr, " \n")) {
      if (t[0] == 'W') w = std::atoll(t + 1);
      if (t[0] == 'H') h = std::atoll(t + 1);
      if (t[0] == 'C') c = t + 1;
    }
    const long long bytes = pictureBytes(w, h, c);
    for (long long frame = 0; ok && bytes > 0; ++frame) {
      if (!std::fgets(line, sizeof line, f)) break;  // the end, between frames
      if (std::strncmp(line, "FRAME", 5) != 0 || std::fseek(f, long(bytes), SEEK_CUR) != 0) ok = false;
      // The last byte of the picture must be there.
      if (ok && (std::fseek(f, -1, SEEK_CUR) != 0 || std::fgetc(f) == EOF)) ok = false;
      if (!ok) error = path + ": frame " + std::to_string(frame) + " is cut short or damaged";
    }
  }
  std::fclose(f);
  return ok;
}

}  // namespace host
