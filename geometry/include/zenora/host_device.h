#ifndef ZENORA_HOST_DEVICE_H
#define ZENORA_HOST_DEVICE_H

// ZENORA_HD marks a function for both sides: __host__ __device__ under nvcc,
// nothing elsewhere, so the same inline code builds for the CPU without CUDA.

#if defined(__CUDACC__)
#define ZENORA_HD __host__ __device__
#else
#define ZENORA_HD
#endif

#endif
