#include <zenora/gpu_launch.h>

#include <cstdint>

namespace zenora::gpu {

unsigned WindowBlocks(int start, int end, unsigned threadsPerBlock) {
  if (end <= start || threadsPerBlock == 0) {
    return 0;
  }
  // 64-bit: end - start overflows int for windows wider than INT_MAX.
  const std::int64_t items = static_cast<std::int64_t>(end) - start;
  return static_cast<unsigned>((items + threadsPerBlock - 1) / threadsPerBlock);
}

}  // namespace zenora::gpu
