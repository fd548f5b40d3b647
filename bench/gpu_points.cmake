# GPU point sunshine back-end on the CPU stand-in against the CPU library's
# loop. Needs the stand-in, so the CUDA build has no such benchmark.
if(NOT ZENORA_CUDA)
  zenora_add_bench(gpu_points_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gpu_points_bench.cpp
    LINK Zenora::GPU_RMP Zenora::CPU Zenora::cudart_standin)
endif()
