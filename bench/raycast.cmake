# Triangle tests per second of the CPU ray caster on a synthetic city.
if(TARGET Zenora_CPU)
  zenora_add_bench(raycast_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/raycast_bench.cpp
    LINK Zenora::Zenora_CPU Zenora::geometry)
endif()
