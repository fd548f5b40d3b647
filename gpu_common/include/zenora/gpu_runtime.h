#ifndef ZENORA_GPU_RUNTIME_H
#define ZENORA_GPU_RUNTIME_H

// The one runtime header of the GPU libraries' sources: the toolkit's CUDA
// runtime in the CUDA build, the CPU stand-in otherwise. Which one is settled
// by the build (ZENORA_CUDA, or nvcc itself), never at the call site.

#if defined(ZENORA_CUDA) || defined(__CUDACC__)
#include <cuda_runtime.h>
#if defined(ZENORA_CUDA_STANDIN)
#error "the CUDA build found the stand-in's <cuda_runtime.h>; the stand-in must not be on its include path"
#endif

// The block's dynamic shared memory as an array `name` of `type`. Use inside a
// kernel body; every use in a block refers to the same bytes.
#define ZENORA_DYNAMIC_SHARED(type, name) extern __shared__ type name[]

// A named 8-byte global of the device code, registered by the toolkit at load.
// Use at global scope. The kernels never read it.
#define ZENORA_DEVICE_VARIABLE(name) __device__ void* name

#else
#include <cuda_runtime.h>
#if !defined(ZENORA_CUDA_STANDIN)
#error "the default build must compile against the CUDA stand-in (link Zenora::cudart_standin)"
#endif

#define ZENORA_DYNAMIC_SHARED(type, name) \
  type* const name = static_cast<type*>(::zenora::standin::DynamicSharedMemory())

// Nothing to register on the stand-in; the assertion only takes the semicolon.
#define ZENORA_DEVICE_VARIABLE(name) static_assert(sizeof(void*) == 8, "device variables are 8-byte pointers")

#endif

#endif
