// Internal to the DVCPRO HD core: the 13-bit coefficient code table entries.
#pragma once

#include <cstdint>

#include "dvcprohd/dvcprohd.h"

namespace tsr::dv {

struct CodeEntry {
  enum Kind : uint8_t { kCode = 0, kEndOfBlock = 1, kRunEscape = 2, kLevelEscape = 3 };
  int8_t length;  // with the sign bit where there is one
  int8_t run;
  int16_t level;  // signed
  uint8_t kind;
};

// 8192 entries indexed by the top 13 bits of a code window.
const CodeEntry* codeTable();

}  // namespace tsr::dv
