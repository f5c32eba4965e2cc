# Atomic exchange of two files (renameat2 with RENAME_EXCHANGE).
bv_add_test(platform_fileexchange_test SOURCES FileExchange_test.cc LIBS platform LABELS sanitize)
