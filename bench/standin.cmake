# The CUDA stand-in's own costs: per-thread, per-barrier and per-launch. The
# CUDA build has no stand-in.
if(NOT ZENORA_CUDA)
  zenora_add_bench(standin_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/standin_bench.cpp LINK Zenora::cudart_standin)
endif()
