# Reading property lists: a typical Info.plist, and the refusal of the
# shapes that libplist cannot read in bounded time.
bv_add_bench(bench_plist SOURCES plist_bench.cc LIBS platform)
