// Diagnostic log: every handler's fixed line goes to the debug output and, while
// the log file is open, to the end of that file.  The file is written as a text
// file of the platform the log is read on: each line feed becomes CR LF.  Each
// line is handed to the file as it is logged, so the log holds every line even
// when the host never closes the codec or the process dies; one lock per line
// keeps the lines of concurrent handlers whole.
#include <cstdio>
#include <mutex>
#include <string>

#include "common/common.h"

namespace tsr::common {

namespace {
struct LogStream {
  std::mutex lock;
  FILE* file = nullptr;
  ~LogStream() {
    if (file) std::fclose(file);
  }
};

LogStream& stream() {
  static LogStream s;
  return s;
}
}  // namespace

bool openLog(const char* path) {
  if (!path || !*path) return false;
  LogStream& s = stream();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.file) std::fclose(s.file);
  s.file = std::fopen(path, "ab");
  return s.file != nullptr;
}

void closeLog() {
  LogStream& s = stream();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

bool logIsOpen() {
  LogStream& s = stream();
  std::lock_guard<std::mutex> g(s.lock);
  return s.file != nullptr;
}

void logLine(const char* text) {
  if (!text) return;
  platform::debugOutput(text);
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') out.push_back('\r');
    out.push_back(*p);
  }
  LogStream& s = stream();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.file) return;
  // Write errors are ignored: the log never changes a handler's result.
  (void)std::fwrite(out.data(), 1, out.size(), s.file);
  (void)std::fflush(s.file);
}

}  // namespace tsr::common
