# Rays per second of the culling hierarchy against the full scan and, when
# it is installed, Embree 3 on the same segments (benchmark only).
if(TARGET Zenora::culling_build)
  find_package(TBB REQUIRED)
  find_package(embree 3 QUIET)
  zenora_add_bench(culling_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/culling_bench.cpp
    LINK Zenora::culling_build Zenora::geometry TBB::tbb)
  target_include_directories(culling_bench PRIVATE ${PROJECT_SOURCE_DIR}/testing)
  if(embree_FOUND)
    target_link_libraries(culling_bench PRIVATE embree)
    target_compile_definitions(culling_bench PRIVATE ZENORA_HAVE_EMBREE)
  endif()
endif()
