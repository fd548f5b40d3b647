# The CUDA stand-in's own costs: per-thread, per-barrier and per-launch.
if(TARGET Zenora::cudart_standin)
  zenora_add_bench(standin_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/standin_bench.cpp LINK Zenora::cudart_standin)
endif()
