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

// The loaded codec library (see codecLibraryPath).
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

// The codec library the host loads: $TESSARON_CODEC, else tessaronCodec.so beside
// the executable, else ../lib/tessaron/tessaronCodec.so from the executable's folder.
std::string codecLibraryPath();
// A library of the host (the codec, the libavformat module): beside the
// executable, else in ../lib/tessaron/ from the executable's folder.
std::string hostLibraryPath(const char* name);

// Prints "tessaron: " + message to stderr and returns code.
int fail(int code, const std::string& message);
// Text put before the message of every failure from now on ("clip 0001AB: "
// while a card's clip decodes); "" for none.
void setFailureContext(const std::string& context);

// `tessaron info FILE` for container files (MXF clips, .tsrn reference files,
// DIF streams): prints what the file holds.  Returns an exit code; kBadInput
// when the file is not recognised.
int describeFile(Codec& codec, const std::string& path);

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

namespace host {
// ---- Outputs that never look complete before they are -------------------------
// The temporary name an output is written under until it is complete: a hidden
// ".NAME.tmp-PID" beside it.  The first call for a folder removes the
// temporaries there that runs which were killed left behind: those whose
// process is gone and that no process holds locked (a writer keeps its open
// temporary locked with holdTemporary, so one whose number means another
// process here, as in another PID namespace, stays).
std::string temporaryName(const std::string& path);
// Locks a temporary file the process is writing (an advisory lock that ends
// with the process, whatever ends it).  false when the lock is not taken.
bool holdTemporary(int fd);
// Whether no process of that id is running.
bool processGone(long pid);
// Removes the regular file when no process holds it locked and the name still
// leads to the file tried; true when it was removed.
bool removeIfAbandoned(const std::string& path);
// path made absolute against the working folder.
std::string absolute(const std::string& path);
// Whether s ends with the lower-case suffix, in any case ("clip.AVI" ends with ".avi").
bool endsWith(const std::string& s, const char* suffix);
// Closes an instance of the codec at the end of a scope.
struct InstanceCloser {
  Codec& codec;
  uintptr_t id;
  ~InstanceCloser() { codec.close(id); }
};

// Creates a folder and the folders above it that are missing (mkdir -p); the
// folders it made are appended to created, outermost first.
bool makeFolders(const std::string& folder, std::vector<std::string>& created, std::string& error);
// Removes folders makeFolders created, innermost first, when they are empty.
void removeFolders(const std::vector<std::string>& created);

// ---- Progress --------------------------------------------------------------------
// "--quiet" and "--progress": the progress line on standard error.
enum class ProgressMode { kAuto, kQuiet, kAlways };
// Takes a progress line off the terminal before an error line (fail() calls it).
void clearProgressLine();
// true when arg is one of the two options (mode set).
bool progressOption(const std::string& arg, ProgressMode& mode);
// The line of a long job: frames done, frames per second, time left.  kAuto shows
// it on a terminal once the work has taken a second; kAlways from the first frame
// (a line a second when standard error is not a terminal); kQuiet never.
class Progress {
 public:
  Progress(ProgressMode mode, const char* verb, int total);
  ~Progress() { end(); }
  void frameDone();
  void end();  // takes the line away on a terminal, ends it otherwise

 private:
  void print(bool last);
  ProgressMode mode_;
  const char* verb_;
  int total_, done_ = 0, printed_ = -1;
  bool terminal_, shown_ = false;
  double start_, lastPrint_ = -1;
};
}  // namespace host
