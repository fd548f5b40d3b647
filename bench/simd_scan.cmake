# The CPU library's per-call scans, scalar against the vector filters.
zenora_add_bench(simd_scan_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/simd_scan_bench.cpp
  LINK Zenora::CPU zenora_cpu_scan hwy::hwy)
