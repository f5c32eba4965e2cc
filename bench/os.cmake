# The application monitor's poll and the examination of one new process.
if(TARGET bvsystem_bridge)
  bv_add_bench(bench_monitor SOURCES os_monitor_bench.cc LIBS bvsystem_bridge)
endif()
# Reading the information dictionary of a process that a user started from
# a bundle of their own.
if(TARGET bvsystem_bridge)
  bv_add_bench(bench_applications SOURCES os_applications_bench.cc LIBS bvsystem_bridge)
endif()
