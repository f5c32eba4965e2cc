# Speed of list checks, opening and writing (1,000,000-domain list in /tmp).
if(TARGET bvl)
  bv_add_bench(bench_lists SOURCES lists_bench.cc LIBS bvl)
endif()
