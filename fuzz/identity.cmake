# The check of an executable's ELF headers that tells the loader from a program.
bv_add_fuzzer(fuzz_program_headers SOURCES os_program_headers.cc LIBS platform)
