// Diagnostic log (placeholder: debug output only, until the log file lands).
#include "common/common.h"

namespace tsr::diaglog {
bool open(const char*) { return false; }
void close() {}
bool isOpen() { return false; }
void writeLine(const char* text) { platform::debugOutput(text); }
}  // namespace tsr::diaglog
