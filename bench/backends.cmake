# The batch back-ends on the CPU stand-in, culled and full scan, against
# Embree 3 on the same rays (benchmark only). Needs the stand-in.
if(NOT ZENORA_CUDA AND TARGET Zenora::culling_build)
  find_package(TBB REQUIRED)
  find_package(embree 3 QUIET)
  zenora_add_bench(backends_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backends_bench.cpp
    LINK Zenora::GPU_RMP Zenora::GPU_MFC Zenora::GPU_HMF Zenora::GPU_Point2D
         Zenora::cudart_standin Zenora::culling_build Zenora::geometry TBB::tbb)
  target_include_directories(backends_bench PRIVATE ${PROJECT_SOURCE_DIR}/testing)
  if(embree_FOUND)
    target_link_libraries(backends_bench PRIVATE embree)
    target_compile_definitions(backends_bench PRIVATE ZENORA_HAVE_EMBREE)
  endif()
endif()
