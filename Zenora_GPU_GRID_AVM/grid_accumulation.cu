// GPU grid accumulation: one thread per grid point walks its marks step by
// step and adds up the minutes of the lit runs that last long enough.

#include <zenora/Zenora_GPU_GRID_AVM.h>

#include <cstddef>
#include <cstdint>

#include <zenora/gpu_backend.h>
#include <zenora/gpu_buffers.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_runtime.h>
#include <zenora/wrapping.h>

// The buffers, in the order of their device variables.
#define ZENORA_GRID_AVM_BUFFERS(BUFFER) \
  BUFFER(int, d_Parameters)             \
  BUFFER(int, d_Sunnyside)              \
  BUFFER(int, d_ResultMinute)

ZENORA_GPU_DEVICE_VARIABLES(ZENORA_GRID_AVM_BUFFERS)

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

ZENORA_GPU_HOST_POINTERS(ZENORA_GRID_AVM_BUFFERS)

zenora::gpu::SetUpState data;

void SetUp(const int* parameters, int parameterCount, const int* marks, int markCount,
           int resultCount) {
  data.Begin();
  // The kernel always reads seven entries and compute always writes the first
  // two, so a short block is padded with zeros rather than overrun.
  d_Parameters = data.UploadManaged(
      parameters, parameterCount,
      parameterCount > kParameterEntries ? parameterCount : kParameterEntries,
      zenora::gpu::Padding::kZeros);
  d_Sunnyside = data.UploadManaged(marks, markCount, markCount, zenora::gpu::Padding::kZeros);
  // Zeroed: a window whose launch is skipped copies these out.
  d_ResultMinute = data.AllocateManagedFilled(resultCount, 0);
  data.Finish();
}

void Compute(int start, int end, int* minutesOut) {
  if (!data.ready() || d_Parameters == nullptr || d_ResultMinute == nullptr) {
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

}  // namespace

extern "C" ZENORA_API void RayMesh_GRID_AVM_SetParametrization(int device, const int* parameters,
                                                               int parameterCount, const int* marks,
                                                               int markCount, int resultCount) {
  zenora::gpu::ExportOnDevice(
      device, [&] { SetUp(parameters, parameterCount, marks, markCount, resultCount); });
}

extern "C" ZENORA_API void RayMesh_GRID_AVM(int device, int start, int end, int* minutesOut) {
  zenora::gpu::ExportOnDevice(device, [&] { Compute(start, end, minutesOut); });
}

ZENORA_GPU_FREE_EXPORT(RayMesh_GRID_AVM_FreeParametrization, data, ZENORA_GRID_AVM_BUFFERS)
