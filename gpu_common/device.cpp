#include <zenora/gpu_device.h>
#include <zenora/gpu_runtime.h>
#include <zenora/wrapping.h>

#include <cstdio>

namespace zenora::gpu {
namespace {

struct CoresEntry {
  int key;  // major * 16 + minor
  int cores;
};

// Searched in this order; the sentinel ends the table.
constexpr CoresEntry kCoresPerMultiprocessor[] = {
    {0x10, 8}, {0x11, 8}, {0x12, 8}, {0x13, 8}, {0x20, 32}, {0x21, 48}, {0x30, 192}, {0x35, 192}, {-1, -1},
};

constexpr int kUnknownCapabilityCores = 192;
constexpr int kRequiredThreadsPerBlock = 512;

// CUDA 13 removed cudaDeviceProp::clockRate; the attribute carries it there.
bool ReadClockRate(const cudaDeviceProp& properties, int ordinal, int* clockRate) {
#if defined(CUDART_VERSION) && CUDART_VERSION >= 13000
  (void)properties;
  return cudaDeviceGetAttribute(clockRate, cudaDevAttrClockRate, ordinal) == cudaSuccess;
#else
  (void)ordinal;
  *clockRate = properties.clockRate;
  return true;
#endif
}

int Score(int ordinal) {
  cudaDeviceProp properties{};
  if (cudaGetDeviceProperties(&properties, ordinal) != cudaSuccess || properties.major < 1) {
    return 0;
  }
  int cores = CoresPerMultiprocessor(properties.major, properties.minor);
  if (cores == 0) {
    std::printf("MapSMtoCores for SM %d.%d is undefined.  Default to use %d Cores/SM\n", properties.major,
                properties.minor, kUnknownCapabilityCores);
    cores = kUnknownCapabilityCores;
  }
  int clockRate = 0;
  if (!ReadClockRate(properties, ordinal, &clockRate)) {
    return 0;
  }
  // A signed 32-bit product: an extreme clock rate wraps around (and then
  // scores 0 or less) instead of being undefined behaviour.
  return zenora::WrappingMultiply(cores, clockRate);
}

}  // namespace

int CoresPerMultiprocessor(int major, int minor) {
  const int key = major * 16 + minor;
  for (const CoresEntry* entry = kCoresPerMultiprocessor; entry->key != -1; ++entry) {
    if (entry->key == key) {
      return entry->cores;
    }
  }
  return 0;
}

int DeviceValid() {
  // Without a driver the real runtime fails and leaves the count untouched.
  int deviceCount = 0;
  (void)cudaGetDeviceCount(&deviceCount);
  if (deviceCount <= 0) {
    return -1;
  }
  int chosen = 0;
  int bestScore = 0;
  for (int ordinal = 0; ordinal < deviceCount; ++ordinal) {
    const int score = Score(ordinal);
    if (score > bestScore) {
      bestScore = score;
      chosen = ordinal;
    }
  }
  if (bestScore <= 0) {
    return -1;
  }
  cudaDeviceProp properties{};
  if (cudaGetDeviceProperties(&properties, chosen) != cudaSuccess || properties.unifiedAddressing == 0 ||
      properties.maxThreadsPerBlock < kRequiredThreadsPerBlock ||
      static_cast<unsigned long long>(properties.sharedMemPerBlock) <
          static_cast<unsigned long long>(kSharedBytesPerBlock)) {
    return -1;
  }
  return chosen;
}

}  // namespace zenora::gpu
