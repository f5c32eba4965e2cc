bv_add_test(platform_regular_file_test SOURCES RegularFile_test.cc LIBS platform LABELS sanitize)
