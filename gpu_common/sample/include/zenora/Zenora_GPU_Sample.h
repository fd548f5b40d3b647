#ifndef ZENORA_GPU_SAMPLE_H
#define ZENORA_GPU_SAMPLE_H

/* A test-only GPU library built like the back-ends, to prove the GPU frame
 * (runtime header, launch, window rule, device selection) in both builds. */

#include <stdint.h>

#include <zenora/zenora_export.h>

ZENORA_EXTERN_C_BEGIN

/* Ordinal of the fastest suitable device, or -1. Not thread-safe against
 * calls that replace the device list. */
ZENORA_API int32_t GPU_DeviceValid(void);

/* For every item i of the window [start, end): weightedOut[i] =
 * values[i] * (weights[0] + ... + weights[weightCount - 1]), computed by one
 * thread per item in blocks of 512 threads that stage the weights in dynamic
 * shared memory. Entries outside the window are not touched.
 * Returns 1 when the kernel ran, 0 when its launch was refused (entries of the
 * window are then left as they were), -1 when device memory was unavailable.
 * device: ordinal to make current; start, end: the window;
 * values: end entries, read; weightCount: entries of weights (0 or more);
 * weights: weightCount entries, read; weightedOut: end entries, written. */
ZENORA_API int32_t Sample_WindowWeightedSum(int32_t device, int32_t start, int32_t end, const int32_t* values,
                                            int32_t weightCount, const int32_t* weights, int64_t* weightedOut);

ZENORA_EXTERN_C_END

#endif
