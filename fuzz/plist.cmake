# Property lists: generated hostile shapes and raw bytes against the bounds
# and libplist.
bv_add_fuzzer(fuzz_plist SOURCES plist_fuzz.cc LIBS platform)
