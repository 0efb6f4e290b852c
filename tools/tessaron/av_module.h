// tessaron host: the libavformat module.  What the host does through
// libavformat, libavcodec and libswscale (containers as frame sources, video
// files as picture sources, AVI output) lives in a library of its own,
// tessaronAv.so beside the codec, loaded the first time a command needs it:
// the libraries it brings (well over a hundred with theirs) take longer to
// load than a DIF stream of a few seconds takes to decode, and the commands
// that read DIF streams, record files, P2 clips, PNG or raw pictures, and
// write PNG pictures, y4m, raw frames or DIF streams, start without them.
// The module calls back into the host's own functions (exported by it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input/input.h"
#include "output/output.h"

namespace host {

constexpr char kAvModuleName[] = "tessaronAv.so";
constexpr char kAvModuleEntry[] = "tessaronAvModule";

// The module's functions, as input.h and output.h declare them.
struct AvModule {
  void (*quietLibav)();
  std::unique_ptr<FrameSource> (*openAvSource)(const std::string& path, std::string& error);
  bool (*isAvVideoFile)(const std::string& path);
  int (*describeAvFile)(const std::string& path, const std::string& kind);
  std::unique_ptr<PictureSource> (*openVideoPictures)(const std::string& path, int width, int height,
                                                       std::string& error);
  std::unique_ptr<Writer> (*makeAviWriter)(const std::string& path, uint32_t fourcc, int width, int height,
                                           int formatIndex);
};

}  // namespace host

// The module's entry: its table of functions.
extern "C" const host::AvModule* tessaronAvModule();
