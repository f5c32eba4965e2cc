# Fuzz targets of the filter lists: list files from arbitrary bytes,
# arbitrary URLs against a fixed list, and arbitrary host names.
if(TARGET bvl)
  bv_add_fuzzer(fuzz_list_file SOURCES lists_file_fuzz.cc LIBS bvl)
  bv_add_fuzzer(fuzz_url_check SOURCES lists_url_fuzz.cc LIBS bvl)
  bv_add_fuzzer(fuzz_host_name SOURCES lists_host_fuzz.cc LIBS bvl)
endif()
