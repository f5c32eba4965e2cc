# Tests of the runtime.
bv_add_test(cxxruntime_test
  SOURCES Object_test.cc Error_test.cc Buffer_test.cc
  LIBS cxxruntime platform
  LABELS sanitize threads)

# Image unloading: a module defining classes is loaded and closed by the
# test. The module uses the test program's runtime, so that runtime is
# built here with its symbols visible and exported from the program.
add_library(cxxruntime_exported OBJECT ${CXXRUNTIME_SOURCES})
set_target_properties(cxxruntime_exported PROPERTIES
  CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF POSITION_INDEPENDENT_CODE ON)
bv_target_defaults(cxxruntime_exported)
target_include_directories(cxxruntime_exported PUBLIC ${CMAKE_SOURCE_DIR}/libraries)
target_compile_options(cxxruntime_exported PUBLIC ${CXXRUNTIME_PUBLIC_OPTIONS})
target_link_libraries(cxxruntime_exported PUBLIC platform Threads::Threads ${CMAKE_DL_LIBS})

add_library(cxxruntime_test_module MODULE ImageUnload_module.cc)
bv_target_defaults(cxxruntime_test_module)
set_target_properties(cxxruntime_test_module PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
target_include_directories(cxxruntime_test_module PRIVATE ${CMAKE_SOURCE_DIR}/libraries)
# Unique symbols would pin the module in memory and defeat dlclose.
target_compile_options(cxxruntime_test_module PRIVATE ${CXXRUNTIME_PUBLIC_OPTIONS}
  $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)

bv_add_test(cxxruntime_unload_test
  SOURCES ImageUnload_test.cc
  LIBS cxxruntime_exported platform
  LABELS sanitize)
set_target_properties(cxxruntime_unload_test PROPERTIES
  ENABLE_EXPORTS ON CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
target_compile_definitions(cxxruntime_unload_test PRIVATE
  CXX_TEST_MODULE_PATH="$<TARGET_FILE:cxxruntime_test_module>")
add_dependencies(cxxruntime_unload_test cxxruntime_test_module)
