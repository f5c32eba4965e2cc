# Which program a process runs, and process descriptors.
bv_add_test(platform_identity_test SOURCES ProcessIdentity_test.cc LIBS platform LABELS sanitize)
