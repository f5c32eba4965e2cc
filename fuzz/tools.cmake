# Fuzz target of the maker's tools: source lists from arbitrary bytes.
if(TARGET bvl)
  set(_bv_bvltool ${PROJECT_SOURCE_DIR}/tools/bvltool)
  pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
  bv_add_fuzzer(fuzz_list_source
    SOURCES tools_source_fuzz.cc ${_bv_bvltool}/EntryForms.cc ${_bv_bvltool}/ListSource.cc
            ${_bv_bvltool}/SourceFormats.cc ${_bv_bvltool}/Common.cc
    LIBS bvl PkgConfig::IDN2)
  target_include_directories(fuzz_list_source PRIVATE ${_bv_bvltool})
endif()
