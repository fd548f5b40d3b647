#ifndef ZENORA_CUDA_STANDIN_BLOCK_SCHEDULER_H
#define ZENORA_CUDA_STANDIN_BLOCK_SCHEDULER_H

#ifndef ZENORA_STANDIN_INTERNAL
#error "block_scheduler.h is private to the CUDA stand-in; include <cuda_runtime.h>"
#endif

// Private to the stand-in: one launch, and how one block of it is run.

#include <cuda_runtime.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zenora::standin::detail {

struct LaunchRecord {
  dim3 grid;
  dim3 block;
  std::size_t dynamicSharedBytes = 0;
  KernelThunk thunk = nullptr;
  void* closure = nullptr;
  ClosureDeleter deleteClosure = nullptr;
  std::uint64_t blockCount = 0;
  unsigned threadsPerBlock = 0;
  // Blocks are claimed in chunks of this many by whichever thread is free.
  std::uint64_t blocksPerClaim = 1;
  std::atomic<std::uint64_t> nextBlock{0};
  std::atomic<std::uint64_t> finishedBlocks{0};
  // Workers still to be woken for this launch.
  std::atomic<unsigned> wakesLeft{0};
  std::chrono::steady_clock::time_point submitted;
  // Called now and then while blocks run, so a launch of few but long blocks
  // can ask for workers before its first block ends. Set once asked.
  void (*askForHelp)(LaunchRecord& launch) = nullptr;
  std::atomic<bool> helpAsked{false};

  LaunchRecord() = default;
  LaunchRecord(const LaunchRecord&) = delete;
  LaunchRecord& operator=(const LaunchRecord&) = delete;
  ~LaunchRecord() {
    if (deleteClosure != nullptr) {
      deleteClosure(closure);
    }
  }
};

// Runs every simulated thread of block linearBlock (x fastest) on the calling
// OS thread: the threads as fibers that meet at __syncthreads().
void RunBlock(LaunchRecord& launch, std::uint64_t linearBlock);

}  // namespace zenora::standin::detail

#endif
