# The installer host's text parsers: string tables and host scripts.
bv_add_fuzzer(fuzz_installer_text
  SOURCES installer_text.cc
  LIBS installer_host)
