// tessaron host: the command table, the codec loader and shared helpers.
// The host reaches the codec only through DriverProc and the records of vfw.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessaron/vfw.h"

namespace host {

// Exit codes scripts can trust.
enum Exit : int { kDone = 0, kUsage = 1, kBadInput = 2, kRefused = 3, kOutputFailed = 4 };

struct Command {
  const char* name;
  const char* summary;  // one line for `tessaron --help`
  const char* usage;    // full text for `tessaron COMMAND --help`
  int (*run)(int argc, char** argv);  // argv[0] is the command name
};
void registerCommand(const Command& c);
const std::vector<Command>& commands();
struct CommandRegistrar {
  explicit CommandRegistrar(const Command& c) { registerCommand(c); }
};

// The loaded codec library (tessaronCodec.so next to the executable, or $TESSARON_CODEC).
class Codec {
 public:
  // Loads the library and sends DRV_LOAD and DRV_ENABLE.  false with a reason on failure.
  bool load(std::string& error);
  ~Codec();  // DRV_DISABLE, DRV_FREE, unload
  intptr_t send(uintptr_t driverId, uint32_t message, intptr_t lParam1 = 0, intptr_t lParam2 = 0);
  // DRV_OPEN with an ICOPEN of type 'vidc' handler TSRN; 0 when refused.
  uintptr_t open();
  void close(uintptr_t id);

 private:
  void* handle_ = nullptr;
  DriverProcFn proc_ = nullptr;
};

// Prints "tessaron: " + message to stderr and returns code.
int fail(int code, const std::string& message);

// `tessaron info FILE` for container files (MXF clips, .tsrn reference files,
// DIF streams): prints what the file holds.  Returns an exit code; kBadInput
// when the file is not recognised.
int describeFile(Codec& codec, const std::string& path);

// Frames of an input for `tessaron decode`: yields compressed frames (or
// ReferenceRecords) with the height the host declares for them.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // false at the end; error set when a read failed.
  virtual bool next(std::vector<uint8_t>& frame, int& sourceHeight, std::string& error) = 0;
  virtual int frameCount() const { return -1; }
};
// P2 MXF clip source (tools/tessaron/mxf_source.cpp).
std::unique_ptr<FrameSource> openMxfSource(Codec& codec, const std::string& path, std::string& error);

}  // namespace host

namespace host {
// PNG pictures (libpng).  Pixels are B, G, R(, X) as the codec's bitmaps hold
// them; rows run bottom-up when bottomUp (a Windows bitmap), pitch = width *
// bytesPerPixel rounded up to a multiple of 4.
bool writePng(const std::string& path, const uint8_t* pixels, int width, int height, int bytesPerPixel,
              bool bottomUp, std::string& error);
// Reads a PNG as a 24-bit bottom-up bitmap (pitch rounded up to 4).
bool readPng(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height,
             std::string& error);
}  // namespace host

namespace host {
// The codec's settings text (version 4: "4" then fifteen flags then the folder),
// as the host reads and writes it.
struct SettingsText {
  enum Field {
    kBlue, kGreen, kYellow, kRed, kSystem60, kSystem50, kSelfContained, kNativeFrameSize, kMarkFidelity,
    kRotate180, kBurnTimecode, kBurnSourceFile, kSuppressRecomp, kFastRender, kAutoQuality, kFieldCount
  };
  int flag[kFieldCount] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string folder = "c:\\tessaron\\";
  bool parse(const std::string& text);  // version 4 texts only
  std::string format() const;
  void setLevel(int field);  // one of kBlue, kGreen, kYellow, kRed
};

// The registry file the codec would read in this process (TESSARON_REGISTRY,
// else $XDG_CONFIG_HOME/tessaron/registry.reg, else ~/.config/tessaron/registry.reg).
std::string registryPath();
// The user's stored settings text ("" when none).
std::string storedSettingsText();
// Points the codec at a private registry file holding these settings (and the
// user's log-file value), removed when the process ends.  Call before Codec::load.
// Later calls rewrite the same file (an instance opened afterwards reads it).
bool usePrivateSettings(const SettingsText& settings, std::string& error);
}  // namespace host
