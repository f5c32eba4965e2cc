# The application monitor's poll and the examination of one new process.
if(TARGET bvsystem_bridge)
  bv_add_bench(bench_monitor SOURCES os_monitor_bench.cc LIBS bvsystem_bridge)
endif()
