bv_add_test(platform_log_test SOURCES Log_test.cc LIBS platform LABELS sanitize)
