# The reader of information dictionaries embedded in ELF executables.
bv_add_fuzzer(fuzz_embedded_info SOURCES os_embedded_info.cc LIBS platform)
