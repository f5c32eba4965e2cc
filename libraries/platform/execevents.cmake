# Exec events from the kernel's process-events connector (needs root).
bv_add_test(platform_execevents_test SOURCES ExecEvents_test.cc LIBS platform LABELS sanitize)
