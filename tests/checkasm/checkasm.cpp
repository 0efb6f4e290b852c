// checkasm's runner: gtest's main with --bench taken off the command line.
#include "checkasm.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace checkasm {

namespace {
// Written by main before any test starts and only read afterwards, so it needs no lock.
bool gBench = false;
}

std::vector<Isa> offeredIsas() {
  static const Isa all[] = {{0, "scalar"},
                            {tsr::platform::kCpuSse2, "SSE2"},
                            {tsr::platform::kCpuSse2 | tsr::platform::kCpuAvx2, "AVX2"}};
  std::vector<Isa> r;
  // The scalar row has flags 0, so its test holds on every processor and it stays first in the
  // result. forEachVersion counts on that order.
  for (const Isa& isa : all)
    if ((tsr::platform::cpuFlags() & isa.flags) == isa.flags) r.push_back(isa);
  return r;
}

// Names stand in the order of the Pattern enum, and p must be below kPatterns because nothing
// checks it.
const char* patternName(int p) {
  static const char* names[] = {"random", "typical", "extreme", "saturating", "sparse"};
  return names[p];
}

int16_t value16(std::mt19937& rng, int pattern, int limit) {
  switch (pattern) {
    case kRandom: return int16_t(rng());
    // Both ends are included: a limit of 128 draws 0..256 and shifts it to -128..128.
    case kTypical: return int16_t(int(rng() % unsigned(2 * limit + 1)) - limit);
    case kExtreme: return (rng() & 1) ? int16_t(32767) : int16_t(-32768);
    case kSaturating: {
      // Besides the ends of the type, values around half range: 16383 doubled still fits 16 bits,
      // 16384 doubled does not.
      static const int16_t edges[] = {32767, 32766, -32768, -32767, 16383, 16384, -16384, -16385, 4095, -4096, 0};
      return edges[rng() % 11];
    }
    default: return rng() % 8 == 0 ? int16_t(int(rng() % unsigned(2 * limit + 1)) - limit) : int16_t(0);
  }
}

uint8_t value8(std::mt19937& rng, int pattern) {
  switch (pattern) {
    case kRandom: case kTypical: return uint8_t(rng());
    case kExtreme: return (rng() & 1) ? 255 : 0;
    case kSaturating: {
      static const uint8_t edges[] = {0, 1, 2, 15, 16, 127, 128, 235, 240, 253, 254, 255};
      return edges[rng() % 12];
    }
    // Seven draws in eight give 128, the middle of the byte range, where value16 rests at 0.
    default: return rng() % 8 == 0 ? uint8_t(rng()) : uint8_t(128);
  }
}

std::mt19937 rngFor(const std::string& check, const Isa& isa, int pattern) {
  // FNV-1a hash of the check's name, so a failing run repeats with the same inputs. The factor
  // 1000 keeps the pattern numbers 0..4 of different flag sets apart.
  uint32_t h = 2166136261u;
  for (char c : check) h = (h ^ uint8_t(c)) * 16777619u;
  return std::mt19937(h + 1000u * isa.flags + unsigned(pattern));
}

std::string firstDifference(const int16_t* a, const int16_t* b, int n, int trial) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i])
      return "trial " + std::to_string(trial) + " element " + std::to_string(i) + ": scalar " +
             std::to_string(a[i]) + ", SIMD " + std::to_string(b[i]);
  return "";
}

std::string firstByteDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Must come first, since the loop indexes b by the size of a.
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "byte " + std::to_string(i) + ": scalar " + std::to_string(a[i]) + ", SIMD " + std::to_string(b[i]);
  return "";
}

bool benchmarking() { return gBench; }

void bench(const std::string& what, const Isa& isa, const std::function<void()>& fn) {
  if (!gBench) return;
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 16; ++i) fn();  // warm the caches
  // Rounds of doubling length until one lasts 20 ms; the best of five of those.
  long calls = 16;
  // At 100 ns a call, 131072 calls take 13 ms and 262144 take 26 ms, so the search stops at
  // 262144. The cap of 2^26 calls ends it for a very short fn.
  for (;;) {
    const auto t0 = Clock::now();
    for (long i = 0; i < calls; ++i) fn();
    if (Clock::now() - t0 >= std::chrono::milliseconds(20) || calls >= (1L << 26)) break;
    calls *= 2;
  }
  double best = 1e300;
  // Interruptions only lengthen a round, so the smallest time is the closest to the cost of fn
  // itself.
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    for (long i = 0; i < calls; ++i) fn();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(calls);
    if (ns < best) best = ns;
  }
  std::printf("  %-44s %-7s %12.1f ns\n", what.c_str(), isa.name, best);
  std::fflush(stdout);
}

void forEachPattern(const std::string& what, const Isa& isa,
                    const std::function<std::string(std::mt19937&, int pattern)>& check) {
  for (int pattern = 0; pattern < kPatterns; ++pattern) {
    std::mt19937 rng = rngFor(what, isa, pattern);
    const std::string difference = check(rng, pattern);
    // EXPECT_EQ rather than ASSERT_EQ, so the remaining patterns still run after a failure.
    EXPECT_EQ(difference, "") << what << " " << isa.name << " on " << patternName(pattern) << " input";
  }
}

}  // namespace checkasm

int main(int argc, char** argv) {
  // Compacts argv in place: kept never exceeds i, so no argument is overwritten before it is read.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bench") == 0)
      checkasm::gBench = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
