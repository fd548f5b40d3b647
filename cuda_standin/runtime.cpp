// The stand-in's runtime API: the device list, memory, errors, and the pool
// of worker threads that runs the blocks of a launch.

#include <cuda_runtime.h>
#include <zenora/cuda_standin_testing.h>

#include "block_scheduler.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace zenora::standin {
namespace {

using detail::LaunchRecord;

constexpr std::size_t kAllocationAlignment = 256;

// ---------------------------------------------------------------------------
// Errors: the last failure of each host thread, as cudaGetLastError reports.

thread_local cudaError_t lastError = cudaSuccess;

cudaError_t Record(cudaError_t error) {
  if (error != cudaSuccess) {
    lastError = error;
  }
  return error;
}

// ---------------------------------------------------------------------------
// Devices.

struct DeviceList {
  std::mutex mutex;
  std::vector<SimulatedDevice> devices;
  cudaError_t countError = cudaSuccess;
  // Bumped on every replacement so each host thread's current device resets.
  unsigned generation = 0;
};

DeviceList& Devices() {
  static DeviceList* list = [] {
    auto* created = new DeviceList;
    created->devices.push_back(SimulatedDevice{DefaultDeviceProperties(), cudaSuccess});
    return created;
  }();
  return *list;
}

struct CurrentDevice {
  int ordinal = 0;
  unsigned generation = 0;
};
thread_local CurrentDevice currentDevice;

// The calling thread's current device, after checking that a driver and a
// device exist. Fills *device with a copy of its entry.
cudaError_t CurrentDeviceEntry(SimulatedDevice* device) {
  DeviceList& list = Devices();
  std::lock_guard lock(list.mutex);
  if (list.countError != cudaSuccess) {
    return list.countError;
  }
  if (list.devices.empty()) {
    return cudaErrorNoDevice;
  }
  if (currentDevice.generation != list.generation) {
    currentDevice = CurrentDevice{0, list.generation};
  }
  if (currentDevice.ordinal >= static_cast<int>(list.devices.size())) {
    return cudaErrorInvalidDevice;
  }
  *device = list.devices[static_cast<std::size_t>(currentDevice.ordinal)];
  return cudaSuccess;
}

cudaError_t DeviceAvailable() {
  SimulatedDevice device;
  return CurrentDeviceEntry(&device);
}

// ---------------------------------------------------------------------------
// Simulated memory failures, one armed failure per kind of call.

struct MemoryFailures {
  std::mutex mutex;
  MemoryFailure byCall[3] = {MemoryFailure{MemoryCall::kMalloc, 0, 0},
                             MemoryFailure{MemoryCall::kMallocManaged, 0, 0},
                             MemoryFailure{MemoryCall::kMemcpy, 0, 0}};
};

MemoryFailures& Failures() {
  static MemoryFailures* failures = new MemoryFailures;
  return *failures;
}

// Counts one call of the kind; the simulated error when this call must fail,
// else cudaSuccess.
cudaError_t SimulatedFailure(MemoryCall call) {
  MemoryFailures& failures = Failures();
  std::lock_guard lock(failures.mutex);
  MemoryFailure& armed = failures.byCall[static_cast<int>(call)];
  if (armed.failingCalls == 0) {
    return cudaSuccess;
  }
  if (armed.callsBeforeFailure > 0) {
    --armed.callsBeforeFailure;
    return cudaSuccess;
  }
  if (armed.failingCalls > 0) {
    --armed.failingCalls;
  }
  return armed.error;
}

std::atomic<std::uint64_t> launchCount{0};

// ---------------------------------------------------------------------------
// Memory: every allocation is remembered so that copies and frees can be
// checked, as the real runtime checks device pointers.

struct Allocation {
  std::size_t bytes;
  bool managed;
};

struct AllocationTable {
  std::mutex mutex;
  std::map<std::uintptr_t, Allocation> byStart;
};

AllocationTable& Allocations() {
  static AllocationTable* table = new AllocationTable;
  return *table;
}

// True when [address, address + bytes) lies inside one allocation.
bool InsideAllocation(const void* address, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  AllocationTable& table = Allocations();
  std::lock_guard lock(table.mutex);
  auto after = table.byStart.upper_bound(start);
  if (after == table.byStart.begin()) {
    return false;
  }
  const auto& [allocationStart, allocation] = *std::prev(after);
  return start - allocationStart <= allocation.bytes && bytes <= allocation.bytes - (start - allocationStart);
}

cudaError_t Allocate(void** pointer, std::size_t bytes, bool managed) {
  void* memory = ::operator new(bytes, std::align_val_t{kAllocationAlignment}, std::nothrow);
  if (memory == nullptr) {
    return cudaErrorMemoryAllocation;
  }
  AllocationTable& table = Allocations();
  try {
    std::lock_guard lock(table.mutex);
    table.byStart.emplace(reinterpret_cast<std::uintptr_t>(memory), Allocation{bytes, managed});
  } catch (...) {
    ::operator delete(memory, std::align_val_t{kAllocationAlignment});
    return cudaErrorMemoryAllocation;
  }
  *pointer = memory;
  return cudaSuccess;
}

// ---------------------------------------------------------------------------
// The worker pool. One launch is in flight at a time (the single stream runs
// in order); its blocks are claimed by idle workers and by the host thread
// that waits for them.

constexpr unsigned kMaxBlockThreads = 1024;

// Threads that run blocks, the host thread included.
unsigned ConfiguredWorkerCount() {
  if (const char* configured = std::getenv("ZENORA_STANDIN_WORKERS")) {
    const long value = std::strtol(configured, nullptr, 10);
    if (value >= 1 && value <= static_cast<long>(kMaxBlockThreads)) {
      return static_cast<unsigned>(value);
    }
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxBlockThreads);
}

// Waits for kernels only if a pool exists; memory calls before the first
// launch need not start the workers, and calls from static destructors after
// the pool is gone find nothing to wait for.
std::atomic<bool> poolStarted{false};

constexpr std::uint64_t kEagerWakeThreads = 8192;
constexpr std::chrono::microseconds kLateWake{20};
constexpr std::chrono::microseconds kSpin{100};

class BlockPool {
 public:
  static BlockPool& Instance() {
    static BlockPool pool;
    return pool;
  }

  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  ~BlockPool() {
    Wait();
    StopWorkers();
    poolStarted.store(false, std::memory_order_release);
  }

  unsigned WorkerCount() const { return workerCount_.load(std::memory_order_relaxed); }

  // Finishes the launch in flight, then restarts the pool with `threads`
  // threads running blocks.
  void SetWorkerCount(unsigned threads) {
    Wait();
    StopWorkers();
    stopping_ = false;
    StartWorkers(threads);
  }

  // The stream runs in order: a launch starts once the previous one is done.
  // Waking a sleeping worker costs the host several microseconds, more than
  // a small launch takes in all, so workers join only where they pay: at once
  // for a launch of many threads, otherwise once the host has spent a while
  // on it alone. Each woken worker wakes the next while blocks remain, so the
  // host pays for one wake-up, not one per worker.
  void Submit(std::shared_ptr<LaunchRecord> launch) {
    LaunchRecord& record = *launch;
    record.wakesLeft = static_cast<unsigned>(std::min<std::uint64_t>(workers_.size(), record.blockCount - 1));
    record.submitted = std::chrono::steady_clock::now();
    record.askForHelp = record.wakesLeft > 0 ? &AskForHelpIfLong : nullptr;
    const bool wakeNow = record.blockCount * record.threadsPerBlock >= kEagerWakeThreads;
    record.helpAsked = wakeNow || record.wakesLeft == 0;
    for (;;) {
      Wait();
      std::lock_guard lock(mutex_);
      if (!current_) {
        current_ = std::move(launch);
        launchSequence_.fetch_add(1, std::memory_order_release);
        break;
      }
    }
    if (wakeNow) {
      WakeAnotherWorker(record);
    }
  }

  // Returns once the launch in flight (if any) has finished, running its
  // unclaimed blocks on the calling thread meanwhile.
  void Wait() {
    std::shared_ptr<LaunchRecord> launch;
    {
      std::lock_guard lock(mutex_);
      launch = current_;
    }
    if (!launch) {
      return;
    }
    RunClaimedBlocks(*launch);
    // The last blocks are usually a moment from done: spin before sleeping.
    SpinUntil([&] { return launch->finishedBlocks.load(std::memory_order_acquire) == launch->blockCount; });
    std::unique_lock lock(mutex_);
    launchFinished_.wait(lock, [&] { return launch->finishedBlocks.load() == launch->blockCount; });
    if (current_ == launch) {
      current_.reset();
    }
  }

 private:
  BlockPool() { StartWorkers(ConfiguredWorkerCount()); }

  // The waiting host thread runs blocks too, so `threads` threads run blocks
  // with one fewer worker; with one, the host runs every block itself.
  void StartWorkers(unsigned threads) {
    workerCount_.store(threads, std::memory_order_relaxed);
    workers_.reserve(threads - 1);
    for (unsigned index = 1; index < threads; ++index) {
      workers_.emplace_back([this] { WorkerLoop(); });
    }
  }

  void StopWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& worker : workers_) {
      worker.join();
    }
    workers_.clear();
  }

  void WakeAnotherWorker(LaunchRecord& launch) {
    unsigned left = launch.wakesLeft.load(std::memory_order_relaxed);
    while (left > 0 && HasUnclaimedBlocks(launch)) {
      if (launch.wakesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
        workAvailable_.notify_one();
        return;
      }
    }
  }

  static bool HasUnclaimedBlocks(const LaunchRecord& launch) {
    return launch.nextBlock.load(std::memory_order_relaxed) < launch.blockCount;
  }

  // Wakes a worker (who wakes the next) once the launch has run for a while.
  static void AskForHelpIfLong(LaunchRecord& launch) {
    if (std::chrono::steady_clock::now() - launch.submitted > kLateWake &&
        !launch.helpAsked.exchange(true, std::memory_order_relaxed)) {
      Instance().WakeAnotherWorker(launch);
    }
  }

  void RunClaimedBlocks(LaunchRecord& launch) {
    for (;;) {
      if (!launch.helpAsked.load(std::memory_order_relaxed)) {
        AskForHelpIfLong(launch);
      }
      const std::uint64_t first = launch.nextBlock.fetch_add(launch.blocksPerClaim);
      if (first >= launch.blockCount) {
        return;
      }
      const std::uint64_t last = std::min(launch.blockCount, first + launch.blocksPerClaim);
      for (std::uint64_t block = first; block < last; ++block) {
        detail::RunBlock(launch, block);
      }
      if (launch.finishedBlocks.fetch_add(last - first) + (last - first) == launch.blockCount) {
        std::lock_guard lock(mutex_);
        launchFinished_.notify_all();
      }
    }
  }

  // Busy-waits up to kSpin for done() to hold; true when it did.
  template <typename Done>
  static bool SpinUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    for (unsigned round = 1;; ++round) {
      if (done()) {
        return true;
      }
      if (round % 64 == 0 && std::chrono::steady_clock::now() > deadline) {
        return false;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#else
      std::this_thread::yield();
#endif
    }
  }

  void WorkerLoop() {
    std::uint64_t seenSequence = 0;
    for (;;) {
      std::shared_ptr<LaunchRecord> launch;
      // Launches come in bursts (launch, wait, copy, launch): a worker that
      // has just finished stays awake a moment, so the next launch finds it
      // without paying for a wake-up.
      SpinUntil([&] {
        return stopping_.load(std::memory_order_relaxed) ||
               launchSequence_.load(std::memory_order_acquire) != seenSequence;
      });
      {
        std::unique_lock lock(mutex_);
        workAvailable_.wait(lock, [&] { return stopping_ || (current_ && HasUnclaimedBlocks(*current_)); });
        if (stopping_) {
          return;
        }
        launch = current_;
        seenSequence = launchSequence_.load(std::memory_order_relaxed);
      }
      // A worker that was awake anyway joins small launches without waking
      // others for them.
      if (launch->helpAsked.load(std::memory_order_relaxed)) {
        WakeAnotherWorker(*launch);
      }
      RunClaimedBlocks(*launch);
    }
  }

  std::atomic<unsigned> workerCount_{1};
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable launchFinished_;
  std::shared_ptr<LaunchRecord> current_;
  std::atomic<bool> stopping_{false};
  // Counts launches, so spinning workers see a new one without the lock.
  std::atomic<std::uint64_t> launchSequence_{0};
  std::vector<std::thread> workers_;
};


void WaitForKernels() {
  if (poolStarted.load(std::memory_order_acquire)) {
    BlockPool::Instance().Wait();
  }
}

BlockPool& StartedPool() {
  BlockPool& pool = BlockPool::Instance();
  poolStarted.store(true, std::memory_order_release);
  return pool;
}

cudaError_t CheckConfiguration(const cudaDeviceProp& properties, dim3 grid, dim3 block,
                               std::size_t dynamicSharedBytes) {
  const unsigned gridSizes[3] = {grid.x, grid.y, grid.z};
  const unsigned blockSizes[3] = {block.x, block.y, block.z};
  for (int axis = 0; axis < 3; ++axis) {
    if (gridSizes[axis] == 0 || gridSizes[axis] > static_cast<unsigned>(properties.maxGridSize[axis]) ||
        blockSizes[axis] == 0 || blockSizes[axis] > static_cast<unsigned>(properties.maxThreadsDim[axis])) {
      return cudaErrorInvalidConfiguration;
    }
  }
  const std::uint64_t threads = static_cast<std::uint64_t>(block.x) * block.y * block.z;
  if (properties.maxThreadsPerBlock <= 0 || threads > static_cast<std::uint64_t>(properties.maxThreadsPerBlock) ||
      dynamicSharedBytes > properties.sharedMemPerBlock) {
    return cudaErrorInvalidConfiguration;
  }
  return cudaSuccess;
}

}  // namespace

cudaDeviceProp DefaultDeviceProperties() {
  cudaDeviceProp properties{};
  std::snprintf(properties.name, sizeof properties.name, "%s", "Zenora CPU stand-in (host)");
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  properties.totalGlobalMem = pages > 0 && pageBytes > 0
                                  ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageBytes)
                                  : std::size_t{1} << 32;
  properties.sharedMemPerBlock = 49152;
  properties.regsPerBlock = 65536;
  properties.warpSize = 32;
  properties.maxThreadsPerBlock = 1024;
  properties.maxThreadsDim[0] = 1024;
  properties.maxThreadsDim[1] = 1024;
  properties.maxThreadsDim[2] = 64;
  properties.maxGridSize[0] = 2147483647;
  properties.maxGridSize[1] = 65535;
  properties.maxGridSize[2] = 65535;
  properties.clockRate = 2000000;
  properties.totalConstMem = 65536;
  properties.major = 3;
  properties.minor = 5;
  properties.multiProcessorCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  properties.unifiedAddressing = 1;
  properties.managedMemory = 1;
  return properties;
}

void SetDevices(const SimulatedDevice* devices, int count, cudaError_t countError) {
  WaitForKernels();
  DeviceList& list = Devices();
  std::lock_guard lock(list.mutex);
  list.devices.assign(devices, devices + std::max(0, count));
  list.countError = countError;
  ++list.generation;
}

void SetMemoryFailure(const MemoryFailure& failure) {
  MemoryFailures& failures = Failures();
  std::lock_guard lock(failures.mutex);
  failures.byCall[static_cast<int>(failure.call)] = failure;
}

void ClearMemoryFailures() {
  for (MemoryCall call : {MemoryCall::kMalloc, MemoryCall::kMallocManaged, MemoryCall::kMemcpy}) {
    SetMemoryFailure(MemoryFailure{call, 0, 0});
  }
}

std::uint64_t LaunchCount() { return launchCount.load(std::memory_order_relaxed); }

void RestoreDefaultDevices() {
  const SimulatedDevice host{DefaultDeviceProperties(), cudaSuccess};
  SetDevices(&host, 1, cudaSuccess);
}

unsigned WorkerCount() { return StartedPool().WorkerCount(); }

void SetWorkerCount(unsigned threads) {
  StartedPool().SetWorkerCount(threads == 0 ? ConfiguredWorkerCount() : std::min(threads, kMaxBlockThreads));
}

cudaError_t LaunchThunk(dim3 grid, dim3 block, std::size_t dynamicSharedBytes, cudaStream_t stream,
                        KernelThunk thunk, void* closure, ClosureDeleter deleteClosure) {
  auto launch = std::make_shared<LaunchRecord>();
  launch->closure = closure;
  launch->deleteClosure = deleteClosure;
  // The only stream is the default one.
  if (stream != nullptr || thunk == nullptr) {
    return Record(cudaErrorInvalidValue);
  }
  SimulatedDevice device;
  if (cudaError_t error = CurrentDeviceEntry(&device); error != cudaSuccess) {
    return Record(error);
  }
  if (cudaError_t error = CheckConfiguration(device.properties, grid, block, dynamicSharedBytes);
      error != cudaSuccess) {
    return Record(error);
  }
  launch->grid = grid;
  launch->block = block;
  launch->dynamicSharedBytes = dynamicSharedBytes;
  launch->thunk = thunk;
  launch->blockCount = static_cast<std::uint64_t>(grid.x) * grid.y * grid.z;
  launch->threadsPerBlock = block.x * block.y * block.z;
  BlockPool& pool = StartedPool();
  // Several claims per thread even out uneven blocks; a claim of several
  // small blocks keeps the atomic off the hot path.
  launch->blocksPerClaim = std::max<std::uint64_t>(1, launch->blockCount / (8ull * pool.WorkerCount()));
  pool.Submit(std::move(launch));
  launchCount.fetch_add(1, std::memory_order_relaxed);
  return cudaSuccess;
}

}  // namespace zenora::standin

using namespace zenora::standin;

extern "C" {

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) {
    return Record(cudaErrorInvalidValue);
  }
  DeviceList& list = Devices();
  std::lock_guard lock(list.mutex);
  if (list.countError != cudaSuccess) {
    return Record(list.countError);
  }
  *count = static_cast<int>(list.devices.size());
  return list.devices.empty() ? Record(cudaErrorNoDevice) : cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (prop == nullptr) {
    return Record(cudaErrorInvalidValue);
  }
  DeviceList& list = Devices();
  std::lock_guard lock(list.mutex);
  if (list.countError != cudaSuccess) {
    return Record(list.countError);
  }
  if (device < 0 || device >= static_cast<int>(list.devices.size())) {
    return Record(cudaErrorInvalidDevice);
  }
  SimulatedDevice& entry = list.devices[static_cast<std::size_t>(device)];
  if (entry.readsBeforeFailure == 0) {
    return Record(entry.propertiesError != cudaSuccess ? entry.propertiesError : cudaErrorUnknown);
  }
  if (entry.readsBeforeFailure < 0 && entry.propertiesError != cudaSuccess) {
    return Record(entry.propertiesError);
  }
  if (entry.readsBeforeFailure > 0) {
    --entry.readsBeforeFailure;
  }
  *prop = entry.properties;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (value == nullptr) {
    return Record(cudaErrorInvalidValue);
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
    default: return Record(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  DeviceList& list = Devices();
  std::lock_guard lock(list.mutex);
  if (list.countError != cudaSuccess) {
    return Record(list.countError);
  }
  if (list.devices.empty()) {
    return Record(cudaErrorNoDevice);
  }
  if (device < 0 || device >= static_cast<int>(list.devices.size())) {
    return Record(cudaErrorInvalidDevice);
  }
  currentDevice = CurrentDevice{device, list.generation};
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) {
    return Record(cudaErrorInvalidValue);
  }
  DeviceList& list = Devices();
  std::lock_guard lock(list.mutex);
  if (list.countError != cudaSuccess) {
    return Record(list.countError);
  }
  if (currentDevice.generation != list.generation) {
    currentDevice = CurrentDevice{0, list.generation};
  }
  *device = currentDevice.ordinal;
  return cudaSuccess;
}

cudaError_t cudaMalloc(void** devPtr, size_t size) {
  if (cudaError_t error = SimulatedFailure(MemoryCall::kMalloc); error != cudaSuccess) {
    return Record(error);
  }
  if (devPtr == nullptr) {
    return Record(cudaErrorInvalidValue);
  }
  if (cudaError_t error = DeviceAvailable(); error != cudaSuccess) {
    return Record(error);
  }
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  return Record(Allocate(devPtr, size, false));
}

cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags) {
  if (cudaError_t error = SimulatedFailure(MemoryCall::kMallocManaged); error != cudaSuccess) {
    return Record(error);
  }
  if (devPtr == nullptr || size == 0 || (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost)) {
    return Record(cudaErrorInvalidValue);
  }
  if (cudaError_t error = DeviceAvailable(); error != cudaSuccess) {
    return Record(error);
  }
  return Record(Allocate(devPtr, size, true));
}

cudaError_t cudaFree(void* devPtr) {
  if (devPtr == nullptr) {
    return cudaSuccess;
  }
  // Freeing synchronises with the device, as on the real runtime.
  WaitForKernels();
  AllocationTable& table = Allocations();
  {
    std::lock_guard lock(table.mutex);
    auto found = table.byStart.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (found == table.byStart.end()) {
      return Record(cudaErrorInvalidValue);
    }
    table.byStart.erase(found);
  }
  ::operator delete(devPtr, std::align_val_t{kAllocationAlignment});
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  if (cudaError_t error = SimulatedFailure(MemoryCall::kMemcpy); error != cudaSuccess) {
    return Record(error);
  }
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) {
    return Record(cudaErrorInvalidMemcpyDirection);
  }
  if (count == 0) {
    return cudaSuccess;
  }
  if (dst == nullptr || src == nullptr) {
    return Record(cudaErrorInvalidValue);
  }
  const bool deviceDestination = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool deviceSource = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  if ((deviceDestination && !InsideAllocation(dst, count)) || (deviceSource && !InsideAllocation(src, count))) {
    return Record(cudaErrorInvalidValue);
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
    return Record(cudaErrorInvalidValue);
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
  AllocationTable& table = Allocations();
  std::map<std::uintptr_t, Allocation> released;
  {
    std::lock_guard lock(table.mutex);
    released.swap(table.byStart);
  }
  for (const auto& entry : released) {
    ::operator delete(reinterpret_cast<void*>(entry.first), std::align_val_t{kAllocationAlignment});
  }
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
