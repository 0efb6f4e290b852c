// The overrides of the platform layer, shared by every backend: debug-output
// and message-box sinks, the host window title and the worker count.
#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_backend.h"

namespace tsr::platform {
namespace {
// Keeps what hosts and tests install in place of the system's output, title and worker count. One
// mutex guards the sinks and the title; the worker count is atomic and needs no lock.
std::mutex gLock;
DebugSink gDebugSink;
MessageBoxSink gBoxSink;
// Kept apart from gTitle so that an empty title can be an override too.
bool gTitleSet = false;
std::string gTitle;
std::atomic<int> gWorkerOverride{0};
}  // namespace

void setDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> g(gLock);
  gDebugSink = std::move(sink);
}

bool sendToDebugSink(const char* text) {
  // Called as a copy with gLock released, so a sink may itself install a sink or send text without
  // deadlocking.
  DebugSink sink;
  {
    std::lock_guard<std::mutex> g(gLock);
    sink = gDebugSink;
  }
  if (!sink) return false;
  sink(text);
  return true;
}

void setMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard<std::mutex> g(gLock);
  gBoxSink = std::move(sink);
}

bool sendToMessageBoxSink(const char* text, const char* caption, uint32_t style, int& button) {
  MessageBoxSink sink;
  {
    std::lock_guard<std::mutex> g(gLock);
    sink = gBoxSink;
  }
  if (!sink) return false;
  button = sink(text, caption, style);
  return true;
}

void setHostWindowTitle(const std::string& title) {
  std::lock_guard<std::mutex> g(gLock);
  gTitle = title;
  gTitleSet = true;
}

bool hostTitleOverride(std::string& title) {
  std::lock_guard<std::mutex> g(gLock);
  if (gTitleSet) title = gTitle;
  return gTitleSet;
}

// Negative counts become 0, no override: -3 reads back as 0.
void setWorkerCountOverride(int n) { gWorkerOverride.store(n < 0 ? 0 : n); }
int workerCountOverride() { return gWorkerOverride.load(); }

}  // namespace tsr::platform
