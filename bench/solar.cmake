zenora_add_bench(solar_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/solar_bench.cpp
  LINK Zenora::C Zenora::C_core)
