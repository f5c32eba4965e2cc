# Tests of the runtime.
bv_add_test(cxxruntime_test
  SOURCES Object_test.cc Error_test.cc Buffer_test.cc
  LIBS cxxruntime platform
  LABELS sanitize threads)
