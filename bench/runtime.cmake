# The object runtime's hot paths.
bv_add_bench(bench_runtime SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_bench.cc LIBS cxxruntime)
