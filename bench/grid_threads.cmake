zenora_add_bench(grid_threads_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/grid_threads_bench.cpp
  LINK Zenora::analysis)
