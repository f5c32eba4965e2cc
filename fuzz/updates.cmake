# Fuzz targets of the list updates: the patch file parser (with a rewrite
# of a small list) and the update response reader.
if(TARGET bvlupdate)
  bv_add_fuzzer(fuzz_patch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/updates_fuzz_patch.cc LIBS bvlupdate)
  bv_add_fuzzer(fuzz_response SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/updates_fuzz_response.cc LIBS bvlupdate)
endif()
