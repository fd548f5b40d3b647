#include <zenora/Zenora_GPU_Sample.h>
#include <zenora/gpu_device.h>
#include <zenora/gpu_launch.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr unsigned kThreadsPerBlock = 512;

// Every parameter an 8-byte pointer, scalars in device buffers, as in the
// back-ends.
__global__ void WindowWeightedSum(const int* window, const int* weightCount, const int* weights, const int* values,
                                  long long* weightedOut) {
  ZENORA_DYNAMIC_SHARED(int, stagedWeights);
  const int count = *weightCount;
  if (threadIdx.x == 0) {
    for (int index = 0; index < count; ++index) {
      stagedWeights[index] = weights[index];
    }
  }
  __syncthreads();
  const long long item = static_cast<long long>(window[0]) + blockIdx.x * static_cast<long long>(blockDim.x) +
                         threadIdx.x;
  if (item >= window[1]) {
    return;
  }
  long long weightSum = 0;
  for (int index = 0; index < count; ++index) {
    weightSum += stagedWeights[index];
  }
  weightedOut[item] = values[item] * weightSum;
}

template <typename T>
T* DeviceCopy(const T* host, std::size_t count) {
  void* device = nullptr;
  if (cudaMalloc(&device, count * sizeof(T) + (count == 0 ? sizeof(T) : 0)) != cudaSuccess) {
    return nullptr;
  }
  cudaMemcpy(device, host, count * sizeof(T), cudaMemcpyHostToDevice);
  return static_cast<T*>(device);
}

}  // namespace

extern "C" ZENORA_API int32_t GPU_DeviceValid(void) { return zenora::gpu::DeviceValidForExport(); }

extern "C" ZENORA_API int32_t Sample_WindowWeightedSum(int32_t device, int32_t start, int32_t end,
                                                       const int32_t* values, int32_t weightCount,
                                                       const int32_t* weights, int64_t* weightedOut) {
  cudaSetDevice(device);
  const int window[2] = {start, end};
  const std::size_t items = end > 0 ? static_cast<std::size_t>(end) : 0;
  const std::size_t weightEntries = weightCount > 0 ? static_cast<std::size_t>(weightCount) : 0;
  int* deviceWindow = DeviceCopy(window, 2);
  int* deviceWeightCount = DeviceCopy(&weightCount, 1);
  int* deviceWeights = DeviceCopy(weights, weightEntries);
  int* deviceValues = DeviceCopy(values, items);
  void* managedOut = nullptr;
  const bool haveMemory = deviceWindow != nullptr && deviceWeightCount != nullptr && deviceWeights != nullptr &&
                          deviceValues != nullptr &&
                          cudaMallocManaged(&managedOut, (items + 1) * sizeof(long long), cudaMemAttachGlobal) ==
                              cudaSuccess;
  int32_t result = -1;
  if (haveMemory) {
    auto* out = static_cast<long long*>(managedOut);
    for (int item = start; item < end; ++item) {
      out[item] = weightedOut[item];
    }
    const bool ran = zenora::gpu::Launch(WindowWeightedSum, zenora::gpu::WindowBlocks(start, end, kThreadsPerBlock),
                                         kThreadsPerBlock, weightEntries * sizeof(int), deviceWindow,
                                         deviceWeightCount, deviceWeights, deviceValues, out);
    for (int item = start; item < end; ++item) {
      weightedOut[item] = out[item];
    }
    result = ran ? 1 : 0;
  }
  cudaFree(managedOut);
  cudaFree(deviceValues);
  cudaFree(deviceWeights);
  cudaFree(deviceWeightCount);
  cudaFree(deviceWindow);
  return result;
}
