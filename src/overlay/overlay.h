// Tessaron picture overlays: timecode and file-name burn-in, fidelity marks and
// the error screen, drawn into a finished output bitmap.
#pragma once

#include <cstdint>
#include <string>

namespace tsr::overlay {

struct Timecode {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool dropFrame = false;
  bool present = false;
};
Timecode readTimecode(const uint8_t* frame);

enum class Level { Green, Yellow, Red };

// Output bitmap: width W, signed height h (negative = top-down), bitCount 16/24/32.
void burnIn(uint8_t* output, const uint8_t* frame, int h, int W, int bitCount, const std::string& path,
            bool burnTimecode, bool burnSourceFile);
void drawFidelityMark(uint8_t* output, int W, int h, int bitCount, Level level);
void drawErrorScreen(uint8_t* output, int W, int h, int bitCount, const std::string& title,
                     const std::string& message, const std::string& path, const std::string& hint);

}  // namespace tsr::overlay
