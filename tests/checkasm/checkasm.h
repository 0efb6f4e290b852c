// checkasm: every entry of every stage's kernel table, at each instruction set
// this processor offers, against the scalar entry, bit for bit, on random,
// extreme and saturating inputs; with --bench each version is timed as well.
//
// One file a stage (tests/checkasm/<stage>.cpp).  A stage's test fills one
// table per instruction set with the stage's init and checks an entry where a
// set put in a version of its own (where the entry differs from the set
// before's); checks that run a whole stage (the stretch, the proxy) do so
// under setCpuFlagsMask instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu.h"

namespace checkasm {

struct Isa {
  unsigned flags;  // this set and every set before it
  const char* name;
};
// scalar, SSE2, AVX2: those this processor offers.
std::vector<Isa> offeredIsas();

// Input patterns every check is fed with.
enum Pattern { kRandom, kTypical, kExtreme, kSaturating, kSparse, kPatterns };
const char* patternName(int pattern);
// A 16-bit value of the pattern; typical is +-limit.
int16_t value16(std::mt19937& rng, int pattern, int limit);
uint8_t value8(std::mt19937& rng, int pattern);
// A seed of its own for each check, instruction set and pattern.
std::mt19937 rngFor(const std::string& check, const Isa& isa, int pattern);

// "" when equal, else where the first difference lies.
std::string firstDifference(const int16_t* scalar, const int16_t* simd, int n, int trial);
std::string firstByteDifference(const std::vector<uint8_t>& scalar, const std::vector<uint8_t>& simd);

// --bench on the command line.
bool benchmarking();
// Under --bench: times fn (one call of a version) and prints the time a call.
void bench(const std::string& what, const Isa& isa, const std::function<void()>& fn);

// Runs check(isa, pattern) for every pattern, failing the test with the first
// difference it reports.
void forEachPattern(const std::string& what, const Isa& isa,
                    const std::function<std::string(std::mt19937&, int pattern)>& check);

// For a table entry: calls fn(isa, dsp) for each instruction set whose table
// (init(dsp, isa.flags)) has a version of the entry of its own, scalar first.
template <class Dsp, class Get, class Fn>
void forEachVersion(void (*init)(Dsp&, unsigned), Get get, Fn fn) {
  bool first = true;
  Dsp before{};
  for (const Isa& isa : offeredIsas()) {
    Dsp dsp{};
    init(dsp, isa.flags);
    if (first || get(dsp) != get(before)) fn(isa, dsp);
    before = dsp;
    first = false;
  }
}

// setCpuFlagsMask(flags) for a scope, then everything again.
struct CpuMask {
  explicit CpuMask(unsigned flags) { tsr::platform::setCpuFlagsMask(flags); }
  ~CpuMask() { tsr::platform::setCpuFlagsMask(~0u); }
  CpuMask(const CpuMask&) = delete;
  CpuMask& operator=(const CpuMask&) = delete;
};

}  // namespace checkasm
