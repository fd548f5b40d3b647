#ifndef ZENORA_CUDA_STANDIN_MEMORY_H
#define ZENORA_CUDA_STANDIN_MEMORY_H

#ifndef ZENORA_STANDIN_INTERNAL
#error "memory.h is private to the CUDA stand-in; include <cuda_runtime.h>"
#endif

// Private to the stand-in: "device" memory, which is host memory remembered
// in a table so that copies and frees can be checked as the real runtime
// checks device pointers, and the armed failures of the memory calls.

#include <cuda_runtime.h>
#include <zenora/cuda_standin_testing.h>

#include <cstddef>

namespace zenora::standin::detail {

// Counts one call of the kind; the simulated error when this call must fail,
// else cudaSuccess.
cudaError_t SimulatedFailure(MemoryCall call);

// True when [address, address + bytes) lies inside one allocation.
bool InsideAllocation(const void* address, std::size_t bytes);

// A new allocation of `bytes` (non-zero) bytes, remembered in the table.
cudaError_t Allocate(void** pointer, std::size_t bytes, bool managed);

// Frees an allocation made by Allocate; cudaErrorInvalidValue for any other
// pointer. The caller waits for kernels first.
cudaError_t Release(void* pointer);

// Frees every allocation. The caller waits for kernels first.
void ReleaseAll();

}  // namespace zenora::standin::detail

#endif
