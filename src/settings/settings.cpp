// CodecSettings: defaults, the settings text in its three generations, and its
// value "strSettings" in the registry.
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace tsr::settings {

namespace {

// Converts a CodecSettings record to and from one line of text and keeps that line in the
// registry. loadSettings reads the text and hands it to applySettingsText, which picks the field
// list by the leading version number; saveSettings writes what formatSettingsText builds, in the
// version 4 layout. The flags are read and written directly, while the folder string goes through
// outputFolder and setOutputFolder, which share one mutex. Field order in the format call and in
// the version 4 list must stay the same.
constexpr const char* kDefaultFolder = "c:\\tessaron\\";

// Reads one decimal number (leading blanks, optional sign) at text[pos].  A value
// beyond 32 bits keeps its low 32 bits, as the registry text has always been read
// into 32-bit fields.
bool readNumber(const std::string& text, size_t& pos, int& out) {
  const char* begin = text.c_str() + pos;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  // No digits were found; pos and out keep their values.
  if (end == begin) return false;
  // For example, 4294967301 is 2^32 + 5 and is stored as 5.
  out = static_cast<int>(static_cast<unsigned long long>(v) & 0xFFFFFFFFull);
  pos += size_t(end - begin);
  return true;
}

// Reads numbers into fields in order; the first that cannot be read stops the reading.
void readFields(const std::string& text, size_t pos, Flag* const* fields, int count) {
  // Fields before the stop keep their new values and the others their old ones: "4 1 0 x" sets
  // blue and green and leaves yellow onwards alone.
  for (int i = 0; i < count; ++i) {
    int v = 0;
    if (!readNumber(text, pos, v)) return;
    *fields[i] = v;
  }
}

// The folder follows the blankCount-th blank, which must lie within the first
// limit characters of the text.
void readFolder(CodecSettings& s, const std::string& text, int blankCount, size_t limit) {
  int blanks = 0;
  // Blanks are counted from the start of the text, the one after the version included. Those after
  // the blankCount-th belong to the folder, so a folder name may contain blanks. If the count is
  // not reached within limit, the folder stays as it was.
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    if (text[i] != ' ') continue;
    if (++blanks == blankCount) {
      setOutputFolder(s, text.substr(i + 1));
      return;
    }
  }
}

}  // namespace

// The folder is copied through the locking accessor; the qualified name is needed because the
// member outputFolder hides the function.
CodecSettings::CodecSettings(const CodecSettings& o)
    : blue(o.blue), green(o.green), yellow(o.yellow), red(o.red), system60(o.system60), system50(o.system50),
      selfContained(o.selfContained), nativeFrameSize(o.nativeFrameSize), markFidelity(o.markFidelity),
      rotate180(o.rotate180), burnTimecode(o.burnTimecode), burnSourceFile(o.burnSourceFile),
      suppressRecomp(o.suppressRecomp), fastRender(o.fastRender), autoQuality(o.autoQuality),
      outputFolder(settings::outputFolder(o)) {}

CodecSettings& CodecSettings::operator=(const CodecSettings& o) {
  if (this == &o) return *this;
  // Both lists must name the fields in the same order, and the loop count must match their length.
  Flag* const mine[] = {&blue,      &green,          &yellow,        &red,        &system60,
                        &system50,  &selfContained,  &nativeFrameSize, &markFidelity, &rotate180,
                        &burnTimecode, &burnSourceFile, &suppressRecomp, &fastRender, &autoQuality};
  const Flag* const theirs[] = {&o.blue,      &o.green,          &o.yellow,        &o.red,        &o.system60,
                                &o.system50,  &o.selfContained,  &o.nativeFrameSize, &o.markFidelity, &o.rotate180,
                                &o.burnTimecode, &o.burnSourceFile, &o.suppressRecomp, &o.fastRender, &o.autoQuality};
  for (int i = 0; i < 15; ++i) *mine[i] = *theirs[i];
  // One mutex guards the folders of all records, so this lock covers both sides. Calling
  // outputFolder(o) while holding it would lock the same non-recursive mutex twice.
  std::lock_guard<std::mutex> g(settingsFolderMutex());
  outputFolder = o.outputFolder;
  return *this;
}

CodecSettings& codecSettings() {
  static CodecSettings s;
  return s;
}

// Created on first use, so it is ready whenever a record's folder is first touched.
std::mutex& settingsFolderMutex() {
  static std::mutex m;
  return m;
}

void resetSettings(CodecSettings& s) {
  s.blue = 0;
  s.green = 0;
  s.yellow = 1;
  s.red = 0;
  s.system60 = 1;
  s.system50 = 0;
  s.selfContained = 0;
  s.nativeFrameSize = 0;
  s.markFidelity = 0;
  s.rotate180 = 0;
  s.burnTimecode = 0;
  s.burnSourceFile = 0;
  s.suppressRecomp = 0;
  s.fastRender = 0;
  s.autoQuality = 0;
  setOutputFolder(s, kDefaultFolder);
}

// Changes only what the text supplies; fields it lacks keep the values they had in s.
void applySettingsText(CodecSettings& s, const std::string& text) {
  size_t pos = 0;
  int version = 0;
  if (!readNumber(text, pos, version)) return;  // not a settings text
  if (version == 4) {
    Flag* const fields[] = {&s.blue,          &s.green,           &s.yellow,       &s.red,
                            &s.system60,      &s.system50,        &s.selfContained, &s.nativeFrameSize,
                            &s.markFidelity,  &s.rotate180,       &s.burnTimecode, &s.burnSourceFile,
                            &s.suppressRecomp, &s.fastRender,     &s.autoQuality};
    readFields(text, pos, fields, 15);
    // The version and 15 numbers are each followed by a blank, so the folder starts after the
    // 16th. With one-digit numbers that blank is at index 31, within the limit of 48.
    readFolder(s, text, 16, 48);
  } else if (version == 3) {
    // This layout has no green, suppressRecomp, fastRender or autoQuality, so those four are left
    // untouched.
    Flag* const fields[] = {&s.blue,          &s.yellow,    &s.red,          &s.system60,
                            &s.system50,      &s.selfContained, &s.nativeFrameSize, &s.markFidelity,
                            &s.rotate180,     &s.burnTimecode, &s.burnSourceFile};
    readFields(text, pos, fields, 11);
    readFolder(s, text, 12, 48);
  } else {
    // Unversioned: the first number is already `blue`.
    Flag* const fields[] = {&s.blue, &s.yellow, &s.red, &s.system60, &s.system50};
    // Reading restarts at 0 to take the first number again as a field: "0 1 0 1 0 c:\out" sets
    // yellow and system60, and the folder follows the fifth blank.
    readFields(text, 0, fields, 5);
    readFolder(s, text, 5, 20);
  }
}

// True means that a text was read, even if applySettingsText found no number at its start.
bool loadSettings(CodecSettings& s) {
  std::string text;
  if (platform::readRegistryText(kRegistryKey, kSettingsValue, text) != 0) return false;
  applySettingsText(s, text);
  return true;
}

std::string formatSettingsText(const CodecSettings& s) {
  // Room for the longest numbers: a 32-bit value takes at most 11 characters and a blank, so 2 +
  // 15 * 12 + 1 = 183 bytes fit into 193.
  char numbers[16 * 12 + 1];
  std::snprintf(numbers, sizeof numbers, "4 %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d ", int(s.blue),
                int(s.green), int(s.yellow), int(s.red), int(s.system60), int(s.system50), int(s.selfContained),
                int(s.nativeFrameSize), int(s.markFidelity), int(s.rotate180), int(s.burnTimecode),
                int(s.burnSourceFile), int(s.suppressRecomp), int(s.fastRender), int(s.autoQuality));
  // The blank that ends the numbers is the 16th, after which readFolder looks for the folder.
  return numbers + outputFolder(s);
}

bool saveSettings(const CodecSettings& s) {
  std::string text = formatSettingsText(s);
  // A cut text would lose the end of the folder; the stored value stays instead.
  if (text.size() > kMaxSettingsText) return false;
  return platform::writeRegistryText(kRegistryKey, kSettingsValue, text) == 0;
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later
// setOutputFolder.
std::string outputFolder(const CodecSettings& s) {
  std::lock_guard<std::mutex> g(settingsFolderMutex());
  return s.outputFolder;
}

// The caller must not hold settingsFolderMutex() already, since it is locked here.
void setOutputFolder(CodecSettings& s, const std::string& folder) {
  std::lock_guard<std::mutex> g(settingsFolderMutex());
  s.outputFolder = folder;
}

}  // namespace tsr::settings
