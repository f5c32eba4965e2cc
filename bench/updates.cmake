# Speed of the list updates: rewrite, patch parsing, response reading.
if(TARGET bvlupdate)
  bv_add_bench(bench_updates SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/updates_bench.cc LIBS bvlupdate)
endif()
