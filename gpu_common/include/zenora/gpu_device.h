#ifndef ZENORA_GPU_DEVICE_H
#define ZENORA_GPU_DEVICE_H

namespace zenora::gpu {

// Shared memory per block that every device DeviceValid accepts has at
// least, so kernels may size their shared memory up to it.
constexpr int kSharedBytesPerBlock = 49152;

// Picks the device with the highest cores-per-multiprocessor x clock-rate
// score (lowest ordinal on a tie) and returns its ordinal, or -1 when there is
// no device, none scores above 0, or the chosen one lacks unified addressing,
// 512 threads per block or 49152 bytes of shared memory per block (no
// fall-back to the next best). Prints the compute-capability notice on stdout
// for each device missing from the cores table. Does not make the device current.
int DeviceValid();

// DeviceValid for a library's GPU_DeviceValid export: -1 instead of an
// exception, which must not cross the C boundary.
inline int DeviceValidForExport() noexcept {
  try {
    return DeviceValid();
  } catch (...) {
    return -1;
  }
}

// Cores per multiprocessor for compute capability major.minor from the
// frame's table; 0 for a capability missing from it (DeviceValid then uses 192).
int CoresPerMultiprocessor(int major, int minor);

}  // namespace zenora::gpu

#endif
