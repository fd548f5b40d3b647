// GPU grid accumulation: one thread per grid point walks its marks step by
// step and adds up the minutes of the lit runs that last long enough.

#include <zenora/Zenora_GPU_GRID_AVM.h>

#include <cstddef>
#include <cstdint>

#include <zenora/gpu_buffers.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_runtime.h>
#include <zenora/wrapping.h>

// Device-side names of the buffer table, registered with the runtime at load
// so tools can find the buffers by name; the kernel takes every buffer as a
// parameter instead of reading these.
ZENORA_DEVICE_VARIABLE(d_Parameters);
ZENORA_DEVICE_VARIABLE(d_Sunnyside);
ZENORA_DEVICE_VARIABLE(d_ResultMinute);

namespace {

constexpr unsigned kThreadsPerBlock = 512;

// Entries of the parameter block: the window first, laid out as a window
// buffer, then the accumulation's own.
using zenora::gpu::kWindowEnd;
using zenora::gpu::kWindowStart;
static_assert(kWindowStart == 0 && kWindowEnd == 1, "the host passes the window in entries 0 and 1");
constexpr int kMinimumRun = 2;
constexpr int kMinutesPerStep = 3;
constexpr int kLastStepMinutes = 4;
constexpr int kRowLength = 5;
constexpr int kStepCount = 6;
constexpr int kParameterEntries = 7;

}  // namespace

// At global scope so that the toolkit registers the kernel under its plain
// mangled name, not one qualified by the unit's anonymous namespace.
__global__ void AdditionValidTime(int* parameters, int* marks, int* resultMinutes) {
  // The block reads the parameters from global memory once. Statically sized
  // (block-lifetime storage by itself; the stand-in's __shared__ already
  // carries the static, so it is not repeated).
  __shared__ double share[kParameterEntries];
  if (threadIdx.x == 0) {
    for (int entry = 0; entry < kParameterEntries; ++entry) {
      share[entry] = parameters[entry];
    }
  }
  // Every thread meets the barrier, the surplus ones of the last block too.
  __syncthreads();
  const int windowStart = static_cast<int>(share[kWindowStart]);
  const int windowEnd = static_cast<int>(share[kWindowEnd]);
  const int minimumRun = static_cast<int>(share[kMinimumRun]);
  const int minutesPerStep = static_cast<int>(share[kMinutesPerStep]);
  const int lastStepMinutes = static_cast<int>(share[kLastStepMinutes]);
  const int rowLength = static_cast<int>(share[kRowLength]);
  const int stepCount = static_cast<int>(share[kStepCount]);
  // 64-bit so the surplus threads of a window ending near INT32_MAX do not wrap.
  const std::int64_t point = static_cast<std::int64_t>(windowStart) +
                             static_cast<std::int64_t>(blockIdx.x) * kThreadsPerBlock + threadIdx.x;
  if (point >= windowEnd) {
    return;
  }
  // The sums wrap around in 32 bits, as on the device, instead of overflowing.
  int result = 0;
  int run = 0;
  for (int step = 0; step < stepCount; ++step) {
    if (marks[static_cast<std::int64_t>(step) * rowLength + point] != 0) {
      if (run >= minimumRun) {
        result = zenora::WrappingAdd(result, zenora::WrappingMultiply(run, minutesPerStep));
      }
      run = 0;
    } else {
      // A run still lit at the last step gets the last step's own minutes.
      if (step == stepCount - 1 && run + 1 >= minimumRun) {
        result = zenora::WrappingAdd(zenora::WrappingAdd(result, lastStepMinutes),
                                     zenora::WrappingMultiply(run, minutesPerStep));
      }
      run = run + 1;
    }
  }
  resultMinutes[point] = result;
}

namespace {

// The host's buffer table, named as the device variables above. Only the
// code inside this namespace names them unqualified, so the device-side
// globals of the same names are never ambiguous.
int* d_Parameters = nullptr;
int* d_Sunnyside = nullptr;
int* d_ResultMinute = nullptr;

// False once an allocation of the current set-up has failed (no device, out
// of memory): compute calls then launch nothing and write nothing, instead of
// handing the kernel a null buffer.
bool dataReady = false;
bool allocationFailed = false;

// A managed buffer of at least `entries` ints (none when entries <= 0): the
// first `copied` entries from host, the rest 0. A failure is noted in
// allocationFailed.
int* UploadManaged(const int* host, int copied, int entries) {
  int* buffer = zenora::gpu::AllocateManaged<int>(entries, &allocationFailed);
  if (buffer != nullptr) {
    for (int entry = 0; entry < entries; ++entry) {
      buffer[entry] = entry < copied ? host[entry] : 0;
    }
  }
  return buffer;
}

void SetUp(int device, const int* parameters, int parameterCount, const int* marks, int markCount,
           int resultCount) {
  cudaSetDevice(device);
  allocationFailed = false;
  // The kernel always reads seven entries and compute always writes the first
  // two, so a short block is padded with zeros rather than overrun.
  d_Parameters = UploadManaged(parameters, parameterCount,
                               parameterCount > kParameterEntries ? parameterCount : kParameterEntries);
  d_Sunnyside = UploadManaged(marks, markCount, markCount);
  // Zeroed: a window whose launch is skipped copies these out.
  d_ResultMinute = UploadManaged(nullptr, 0, resultCount);
  dataReady = !allocationFailed;
}

void Compute(int device, int start, int end, int* minutesOut) {
  cudaSetDevice(device);
  if (!dataReady || d_Parameters == nullptr || d_ResultMinute == nullptr) {
    return;
  }
  d_Parameters[kWindowStart] = start;
  d_Parameters[kWindowEnd] = end;
  const unsigned blocks = zenora::gpu::WindowBlocks(start, end, kThreadsPerBlock);
  if (blocks == 0) {
    return;
  }
  zenora::gpu::Launch(AdditionValidTime, blocks, kThreadsPerBlock, 0, d_Parameters, d_Sunnyside,
                      d_ResultMinute);
  for (int point = start; point < end; ++point) {
    minutesOut[point] = d_ResultMinute[point];
  }
}

void FreeData(int device) {
  cudaSetDevice(device);
  dataReady = false;
  zenora::gpu::ReleaseAll(d_Parameters, d_Sunnyside, d_ResultMinute);
}

}  // namespace

// The exports stop every exception at the C boundary; the host is told of no
// failure, as with the runtime's own result codes.

extern "C" ZENORA_API void RayMesh_GRID_AVM_SetParametrization(int device, const int* parameters,
                                                               int parameterCount, const int* marks,
                                                               int markCount, int resultCount) {
  try {
    SetUp(device, parameters, parameterCount, marks, markCount, resultCount);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_GRID_AVM(int device, int start, int end, int* minutesOut) {
  try {
    Compute(device, start, end, minutesOut);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_GRID_AVM_FreeParametrization(int device) {
  try {
    FreeData(device);
  } catch (...) {
  }
}
