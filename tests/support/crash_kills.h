// How often the kill -9 loops kill their writer process: a few dozen times in
// the suite's ordinary run, TSR_CRASH_KILLS times when that is set (a long
// run: TSR_CRASH_KILLS=200).
#pragma once

#include <cstdlib>

inline int crashKills(int ordinaryRun) {
  const char* v = std::getenv("TSR_CRASH_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : ordinaryRun;
}
