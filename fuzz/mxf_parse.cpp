// Fuzz target: any bytes as a clip file for the MXF open message, then a few
// frame reads of whatever it found.  The reader takes a path, so each input is
// written to one private temporary file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mxf/mxf.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace {
const std::string& clipPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/tsr_fuzz_mxf_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    tsr::platform::setMessageBoxSink([](const char*, const char*, uint32_t) { return 1; });
    std::atexit([] { std::remove(clipPath().c_str()); });
    return std::string(pattern);
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = clipPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  tsr::vfw::MxfClipInfo info{};
  tsr::mxf::openClipMessage(intptr_t(path.c_str()), intptr_t(&info));
  uint32_t record[4] = {};
  for (intptr_t frame : {intptr_t(0), intptr_t(1), intptr_t(info.durationLow) - 1, intptr_t(-1)})
    tsr::mxf::readFrameMessage(frame, intptr_t(record));
  tsr::mxf::resetClipState();
  return 0;
}
