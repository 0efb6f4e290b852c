/*
 * Keeps the process-wide lock, output flag and format index as function-local statics, so callers
 * share one object whatever the initialisation order, and turns counted stage failures into
 * message boxes.
 */
#include "common/common.h"

namespace tsr::common {

platform::Mutex& codecMutex() {
  static platform::Mutex m;
  return m;
}

std::atomic<int>& sixteenBitOutputFlag() {
  static std::atomic<int> flag{-1};
  return flag;
}

std::atomic<int>& currentFormatIndex() {
  static std::atomic<int> v{1};
  return v;
}

void showStageNotices(const StageNotices& n) {
  if (n.oldProcessor)
    platform::messageBox("Your processor is not Pentium 4/Athlon 64 compatible\nTessaron will not function properly",
                         "Tessaron", 0);
  // A count of 3 shows three boxes in turn; zero shows none.
  for (int i = 0; i < n.dctBuffersRefused; ++i)
    platform::messageBox("Could not allocate Tessaron DCT buffers", "Tessaron", 0);
  for (int i = 0; i < n.bitBuffersRefused; ++i)
    platform::messageBox("Could not allocate Tessaron buffers, out of memory?", "Tessaron", 0);
}

}  // namespace tsr::common
