#ifndef ZENORA_CUDA_STANDIN_TESTING_H
#define ZENORA_CUDA_STANDIN_TESTING_H

// Test hooks of the CUDA stand-in: replace the device list with simulated
// devices, make chosen memory calls fail, count launches. Not for library code. Not thread-safe against running kernels or
// concurrent device queries: call between launches, from one thread.

#include <cuda_runtime.h>

#include <cstdint>

namespace zenora::standin {

struct SimulatedDevice {
  cudaDeviceProp properties;
  // Non-zero: cudaGetDeviceProperties and cudaDeviceGetAttribute for this
  // device fail with this code and leave their output untouched.
  cudaError_t propertiesError = cudaSuccess;
  // Non-negative: only that many property reads succeed; later ones fail with
  // propertiesError (cudaErrorUnknown when that is cudaSuccess).
  int readsBeforeFailure = -1;
};

// The host as device 0: compute capability 3.5, 1024 threads and 49152 bytes
// of shared memory per block, unified addressing, a clock rate.
ZENORA_STANDIN_API cudaDeviceProp DefaultDeviceProperties();

// Replaces the device list with count copies from devices (count 0: no device).
// countError non-zero makes cudaGetDeviceCount fail with it and leave its
// argument untouched, as the real runtime does without a driver. The current
// device of every host thread falls back to 0.
ZENORA_STANDIN_API void SetDevices(const SimulatedDevice* devices, int count, cudaError_t countError = cudaSuccess);

// Back to the single default device.
ZENORA_STANDIN_API void RestoreDefaultDevices();

// Replaces the device list for the lifetime of the object.
class ScopedDevices {
 public:
  ScopedDevices(const SimulatedDevice* devices, int count, cudaError_t countError = cudaSuccess) {
    SetDevices(devices, count, countError);
  }
  ~ScopedDevices() { RestoreDefaultDevices(); }
  ScopedDevices(const ScopedDevices&) = delete;
  ScopedDevices& operator=(const ScopedDevices&) = delete;
};

// Threads that run blocks: the pool's workers plus the host thread, which
// runs blocks while it waits; 1 means the host thread runs every block.
// Taken when the pool starts (first launch) from the environment variable
// ZENORA_STANDIN_WORKERS (1 to 1024), else the number of cores.
ZENORA_STANDIN_API unsigned WorkerCount();

// Waits for the launch in flight, then restarts the pool so that `threads`
// threads run blocks (capped at 1024; 0: back to the environment variable or
// the number of cores). Call between launches, from one thread.
ZENORA_STANDIN_API void SetWorkerCount(unsigned threads);

// The memory calls whose failure a test can choose.
enum class MemoryCall { kMalloc, kMallocManaged, kMemcpy };

// The next callsBeforeFailure calls of `call` behave normally; the failingCalls
// after them (0: none; negative: every later one) return `error` without allocating or
// copying, leaving their output untouched, and set the last error. Every call
// counts, invalid or empty ones too.
struct MemoryFailure {
  MemoryCall call = MemoryCall::kMalloc;
  int callsBeforeFailure = 0;
  int failingCalls = 1;
  cudaError_t error = cudaErrorMemoryAllocation;
};

// Arms the failure for its kind of call, replacing an earlier one of that kind.
ZENORA_STANDIN_API void SetMemoryFailure(const MemoryFailure& failure);

// Every kind of call back to normal.
ZENORA_STANDIN_API void ClearMemoryFailures();

// Arms the failure for the lifetime of the object, then puts its kind of call
// back to normal; nest them for several kinds.
class ScopedMemoryFailure {
 public:
  explicit ScopedMemoryFailure(const MemoryFailure& failure) : call_(failure.call) {
    SetMemoryFailure(failure);
  }
  ~ScopedMemoryFailure() { SetMemoryFailure(MemoryFailure{call_, 0, 0}); }
  ScopedMemoryFailure(const ScopedMemoryFailure&) = delete;
  ScopedMemoryFailure& operator=(const ScopedMemoryFailure&) = delete;

 private:
  MemoryCall call_;
};

// Launches queued since the process started; a launch rejected by its
// configuration is not counted. Take differences around the calls of interest.
ZENORA_STANDIN_API std::uint64_t LaunchCount();

}  // namespace zenora::standin

#endif
