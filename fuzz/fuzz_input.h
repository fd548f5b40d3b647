#ifndef ZENORA_FUZZ_FUZZ_INPUT_H
#define ZENORA_FUZZ_FUZZ_INPUT_H

// Shared by the numeric targets: doubles drawn from the fuzzer's bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zenora::fuzz {

// Any double (NaN, infinities, subnormals) a quarter of the time; otherwise
// small multiples of 1/4, where vertices coincide, edges meet and points
// lie on planes, or a plain value of moderate size.
inline double NextDouble(FuzzedDataProvider& input) {
  const uint8_t kind = input.ConsumeIntegral<uint8_t>();
  if (kind < 64) {
    const uint64_t bits = input.ConsumeIntegral<uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  if (kind < 192) return input.ConsumeIntegralInRange<int>(-32, 32) / 4.0;
  return input.ConsumeFloatingPointInRange<double>(-1e4, 1e4);
}

// A finding: say what held, then stop so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

}  // namespace zenora::fuzz

#endif
