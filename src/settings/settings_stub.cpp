// Placeholder settings persistence until it lands.
#include "settings/settings.h"

namespace tsr {
// Keeps the shared record, its reset and its folder in memory, while the persistence calls report
// failure, formatting gives an empty text and applying a text leaves the record as it was.
CodecSettings& codecSettings() {
  static CodecSettings s;
  return s;
}
void resetSettings(CodecSettings& s) { s = CodecSettings(); }
void applySettingsText(CodecSettings&, const std::string&) {}
bool loadSettings(CodecSettings&) { return false; }
std::string formatSettingsText(const CodecSettings&) { return std::string(); }
bool saveSettings(const CodecSettings&) { return false; }
std::string outputFolder(const CodecSettings& s) { return s.outputFolder; }
void setOutputFolder(CodecSettings& s, const std::string& f) { s.outputFolder = f; }
}  // namespace tsr
