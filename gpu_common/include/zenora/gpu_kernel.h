#ifndef ZENORA_GPU_KERNEL_H
#define ZENORA_GPU_KERNEL_H

// Device-side helpers of the back-ends' kernels. Include from a kernel's .cu
// only: under nvcc the code here is device code.

#include <cstdint>

#include <zenora/gpu_buffers.h>
#include <zenora/gpu_runtime.h>

namespace zenora::gpu {

// This thread's item in the window of a one-dimensional launch: the window
// buffer's start plus the thread's global index. 64-bit so the surplus
// threads of a window ending near INT32_MAX do not wrap; compare it with
// windowBuffer[kWindowEnd].
__device__ inline std::int64_t WindowItem(const int* windowBuffer) {
  return static_cast<std::int64_t>(windowBuffer[kWindowStart]) +
         static_cast<std::int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
}

}  // namespace zenora::gpu

#endif
