// The runtime's C entry points: each checks its arguments, does its work
// through the device, memory and launch parts, and records a failure for
// cudaGetLastError.

#include "device.h"
#include "last_error.h"
#include "launch.h"
#include "memory.h"

#include <cuda_runtime.h>
#include <zenora/cuda_standin_testing.h>

#include <cstring>

namespace zenora::standin::detail {
namespace {

thread_local cudaError_t lastError = cudaSuccess;

}  // namespace

cudaError_t RecordError(cudaError_t error) {
  if (error != cudaSuccess) {
    lastError = error;
  }
  return error;
}

}  // namespace zenora::standin::detail

using namespace zenora::standin;
using namespace zenora::standin::detail;

extern "C" {

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) {
    return RecordError(cudaErrorInvalidValue);
  }
  return RecordError(DeviceCount(count));
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (prop == nullptr) {
    return RecordError(cudaErrorInvalidValue);
  }
  return RecordError(ReadDeviceProperties(device, prop));
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (value == nullptr) {
    return RecordError(cudaErrorInvalidValue);
  }
  cudaDeviceProp properties;
  if (cudaError_t error = cudaGetDeviceProperties(&properties, device); error != cudaSuccess) {
    return error;
  }
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: *value = properties.maxThreadsPerBlock; break;
    case cudaDevAttrMaxSharedMemoryPerBlock: *value = static_cast<int>(properties.sharedMemPerBlock); break;
    case cudaDevAttrClockRate: *value = properties.clockRate; break;
    case cudaDevAttrMultiProcessorCount: *value = properties.multiProcessorCount; break;
    case cudaDevAttrUnifiedAddressing: *value = properties.unifiedAddressing; break;
    case cudaDevAttrComputeCapabilityMajor: *value = properties.major; break;
    case cudaDevAttrComputeCapabilityMinor: *value = properties.minor; break;
    case cudaDevAttrManagedMemory: *value = properties.managedMemory; break;
    default: return RecordError(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) { return RecordError(SelectDevice(device)); }

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) {
    return RecordError(cudaErrorInvalidValue);
  }
  return RecordError(SelectedDevice(device));
}

cudaError_t cudaMalloc(void** devPtr, size_t size) {
  if (cudaError_t error = SimulatedFailure(MemoryCall::kMalloc); error != cudaSuccess) {
    return RecordError(error);
  }
  if (devPtr == nullptr) {
    return RecordError(cudaErrorInvalidValue);
  }
  if (cudaError_t error = DeviceAvailable(); error != cudaSuccess) {
    return RecordError(error);
  }
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  return RecordError(Allocate(devPtr, size, false));
}

cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags) {
  if (cudaError_t error = SimulatedFailure(MemoryCall::kMallocManaged); error != cudaSuccess) {
    return RecordError(error);
  }
  if (devPtr == nullptr || size == 0 || (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost)) {
    return RecordError(cudaErrorInvalidValue);
  }
  if (cudaError_t error = DeviceAvailable(); error != cudaSuccess) {
    return RecordError(error);
  }
  return RecordError(Allocate(devPtr, size, true));
}

cudaError_t cudaFree(void* devPtr) {
  if (devPtr == nullptr) {
    return cudaSuccess;
  }
  // Freeing synchronises with the device, as on the real runtime.
  WaitForKernels();
  return RecordError(Release(devPtr));
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  if (cudaError_t error = SimulatedFailure(MemoryCall::kMemcpy); error != cudaSuccess) {
    return RecordError(error);
  }
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) {
    return RecordError(cudaErrorInvalidMemcpyDirection);
  }
  if (count == 0) {
    return cudaSuccess;
  }
  if (dst == nullptr || src == nullptr) {
    return RecordError(cudaErrorInvalidValue);
  }
  const bool deviceDestination = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool deviceSource = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  if ((deviceDestination && !InsideAllocation(dst, count)) || (deviceSource && !InsideAllocation(src, count))) {
    return RecordError(cudaErrorInvalidValue);
  }
  WaitForKernels();
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  if (count == 0) {
    return cudaSuccess;
  }
  if (devPtr == nullptr || !InsideAllocation(devPtr, count)) {
    return RecordError(cudaErrorInvalidValue);
  }
  WaitForKernels();
  std::memset(devPtr, value, count);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) {
  WaitForKernels();
  return cudaSuccess;
}

cudaError_t cudaDeviceReset(void) {
  WaitForKernels();
  ReleaseAll();
  return cudaSuccess;
}

cudaError_t cudaGetLastError(void) {
  const cudaError_t error = lastError;
  lastError = cudaSuccess;
  return error;
}

cudaError_t cudaPeekAtLastError(void) { return lastError; }

const char* cudaGetErrorName(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "cudaSuccess";
    case cudaErrorInvalidValue: return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation: return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError: return "cudaErrorInitializationError";
    case cudaErrorInvalidConfiguration: return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidDevicePointer: return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidMemcpyDirection: return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInsufficientDriver: return "cudaErrorInsufficientDriver";
    case cudaErrorInvalidDeviceFunction: return "cudaErrorInvalidDeviceFunction";
    case cudaErrorNoDevice: return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice: return "cudaErrorInvalidDevice";
    case cudaErrorIllegalAddress: return "cudaErrorIllegalAddress";
    case cudaErrorLaunchFailure: return "cudaErrorLaunchFailure";
    case cudaErrorNotSupported: return "cudaErrorNotSupported";
    case cudaErrorUnknown: return "cudaErrorUnknown";
  }
  return "cudaErrorUnknown";
}

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorInvalidDeviceFunction: return "invalid device function";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorNotSupported: return "operation not supported";
    case cudaErrorUnknown: return "unknown error";
  }
  return "unrecognized error code";
}

}  // extern "C"
