# Triangle tests per second of the CPU ray caster on a synthetic city.
zenora_add_bench(raycast_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/raycast_bench.cpp
  LINK Zenora::CPU Zenora::geometry)
