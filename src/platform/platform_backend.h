// What the backends of the platform layer share: the sinks, title and worker
// count that hosts and tests may install in place of the system's.
#pragma once

#include <cstdint>
#include <string>

namespace tsr::platform {
// Each returns true when an override is installed and has answered.
bool sendToDebugSink(const char* text);
bool sendToMessageBoxSink(const char* text, const char* caption, uint32_t style, int& button);
bool hostTitleOverride(std::string& title);
int workerCountOverride();  // 0 when none
}  // namespace tsr::platform
