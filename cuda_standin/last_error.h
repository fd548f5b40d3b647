#ifndef ZENORA_CUDA_STANDIN_LAST_ERROR_H
#define ZENORA_CUDA_STANDIN_LAST_ERROR_H

#ifndef ZENORA_STANDIN_INTERNAL
#error "last_error.h is private to the CUDA stand-in; include <cuda_runtime.h>"
#endif

// Private to the stand-in: the last failure of each host thread, as
// cudaGetLastError reports it.

#include <cuda_runtime.h>

namespace zenora::standin::detail {

// Remembers a failure for the calling thread's cudaGetLastError; returns
// `error` unchanged so call sites can `return RecordError(...)`.
cudaError_t RecordError(cudaError_t error);

}  // namespace zenora::standin::detail

#endif
