// Tessaron: CodecSettings, the process-wide user settings, their text form and
// their persistence in the registry.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace tsr::settings {

// Registry location of the codec's values (under HKEY_LOCAL_MACHINE).
inline constexpr const char* kRegistryKey = "SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN";
inline constexpr const char* kSettingsValue = "strSettings";
inline constexpr const char* kLogFileValue = "strLogFile";

// Flags are 32-bit integers: off = 0, on = any other value.  They are shared by
// every thread of the process without a lock, so each is a relaxed atomic.
struct Flag {
  std::atomic<int> v{0};
  Flag() = default;
  Flag(int x) : v(x) {}
  Flag(const Flag& o) : v(o.v.load(std::memory_order_relaxed)) {}
  Flag& operator=(const Flag& o) {
    v.store(o.v.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  Flag& operator=(int x) {
    v.store(x, std::memory_order_relaxed);
    return *this;
  }
  operator int() const { return v.load(std::memory_order_relaxed); }
};

struct CodecSettings {
  Flag blue{0}, green{0}, yellow{1}, red{0};
  Flag system60{1}, system50{0};
  Flag selfContained{0}, nativeFrameSize{0}, markFidelity{0}, rotate180{0};
  Flag burnTimecode{0}, burnSourceFile{0}, suppressRecomp{0}, fastRender{0}, autoQuality{0};
  std::string outputFolder = "c:\\tessaron\\";  // guarded by settingsFolderMutex()

  CodecSettings() = default;
  // Copies take the folder under its lock (a dialog may copy the record while
  // another thread reloads it).
  CodecSettings(const CodecSettings& other);
  CodecSettings& operator=(const CodecSettings& other);
};

// The process-wide record.
CodecSettings& codecSettings();

// Guards every CodecSettings::outputFolder (the flags need no lock).
std::mutex& settingsFolderMutex();

// The longest settings text that is stored.
inline constexpr size_t kMaxSettingsText = 255;

void resetSettings(CodecSettings& s);
// Applies a settings text (version 4, version 3 or unversioned).
void applySettingsText(CodecSettings& s, const std::string& text);
bool loadSettings(CodecSettings& s);  // false when the value is missing or unreadable
std::string formatSettingsText(const CodecSettings& s);
// Writes "strSettings"; refuses (returns false, keeps the stored value) a text
// longer than 255 characters.
bool saveSettings(const CodecSettings& s);

// Reads the output folder under its lock.
std::string outputFolder(const CodecSettings& s);
void setOutputFolder(CodecSettings& s, const std::string& folder);

}  // namespace tsr::settings
