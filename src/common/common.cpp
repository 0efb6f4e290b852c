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

}  // namespace tsr::common
