// Costs of the CUDA stand-in itself, with kernels that do almost nothing so
// the runtime's share shows: launch round trips, simulated threads run as a
// plain loop, threads that meet barriers (one fiber each), and the block
// reduction that needs log2(block) barriers.

#include <cuda_runtime.h>

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

__global__ void Touch(int* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = static_cast<int>(threadIdx.x); }

__global__ void TouchAfterBarrier(int* out) {
  __shared__ int first;
  if (threadIdx.x == 0) {
    first = static_cast<int>(blockIdx.x);
  }
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = first;
}

__global__ void BlockSum(int* out) {
  __shared__ int partial[1024];
  partial[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (threadIdx.x < stride) {
      partial[threadIdx.x] += partial[threadIdx.x + stride];
    }
    __syncthreads();
  }
  if (threadIdx.x == 0) {
    out[blockIdx.x] = partial[0];
  }
}

// About a microsecond of arithmetic per thread: blocks long enough that a
// launch of only two of them should still use two cores.
__global__ void Busy(int* out) {
  unsigned value = threadIdx.x;
  for (int round = 0; round < 400; ++round) {
    value = value * 1664525u + 1013904223u;
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = static_cast<int>(value);
}

class Buffer {
 public:
  explicit Buffer(std::size_t ints) { cudaMallocManaged(&memory_, ints * sizeof(int), cudaMemAttachGlobal); }
  ~Buffer() { cudaFree(memory_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  int* get() const { return static_cast<int*>(memory_); }

 private:
  void* memory_ = nullptr;
};

template <void (*Kernel)(int*)>
void RunKernel(benchmark::State& state) {
  const unsigned blocks = static_cast<unsigned>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  Buffer out(static_cast<std::size_t>(blocks) * threads);
  int* pointer = out.get();
  void* arguments[] = {&pointer};
  for (auto _ : state) {
    cudaLaunchKernel(Kernel, dim3(blocks), dim3(threads), arguments);
    cudaDeviceSynchronize();
  }
  state.counters["threads/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * blocks * threads,
                                                   benchmark::Counter::kIsRate);
}

void Shapes(benchmark::internal::Benchmark* bench) {
  bench->Args({1, 32})->Args({4, 32})->Args({128, 32})->Args({1, 512})->Args({64, 512})->Args({1024, 512})->Args({64, 1024})->UseRealTime();
}

BENCHMARK(RunKernel<Touch>)->Apply(Shapes);
BENCHMARK(RunKernel<TouchAfterBarrier>)->Apply(Shapes);
BENCHMARK(RunKernel<BlockSum>)->Args({64, 512})->Args({64, 1024})->UseRealTime();
BENCHMARK(RunKernel<Busy>)->Args({1, 512})->Args({2, 512})->Args({8, 512})->Args({64, 512})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
