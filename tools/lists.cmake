# bvltool: compile, dump and check list files (the maker's side of lists).
if(NOT BV_FUZZ AND TARGET bvl)
  add_executable(bvltool
    bvltool/main.cc
    bvltool/Common.cc
    bvltool/Compile.cc
    bvltool/EntryForms.cc
    bvltool/Explain.cc
    bvltool/ListSource.cc
    bvltool/SourceFormats.cc
    bvltool/Dump.cc
    bvltool/Check.cc
    bvltool/Compare.cc
    bvltool/Diff.cc
    bvltool/PatchList.cc)
  bv_target_defaults(bvltool)
  target_include_directories(bvltool PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bvltool)
  target_link_libraries(bvltool PRIVATE bvl bvlupdate)
  # End-to-end: compile the bundled sample, dump it, check sample URLs.
  add_test(NAME bvltool_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/bvltool_test.sh $<TARGET_FILE:bvltool> ${PROJECT_SOURCE_DIR}/samples/lists)
  set_tests_properties(bvltool_test PROPERTIES TIMEOUT 120)
  # Every entry form: matched after compile, or refused with its line.
  add_test(NAME bvltool_entries_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/entries_test.sh $<TARGET_FILE:bvltool>)
  set_tests_properties(bvltool_entries_test PROPERTIES TIMEOUT 300)
  # hosts, domains and squidGuard sources, and compare.
  add_test(NAME bvltool_formats_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/formats_test.sh $<TARGET_FILE:bvltool>
            ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/fixtures)
  set_tests_properties(bvltool_formats_test PROPERTIES TIMEOUT 300)
  # Usage, options, file errors and quoting of every command.
  add_test(NAME bvltool_manners_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/manners_test.sh $<TARGET_FILE:bvltool>)
  set_tests_properties(bvltool_manners_test PROPERTIES TIMEOUT 300)
  # explain: the check's own key texts and its answer.
  add_test(NAME bvltool_explain_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/explain_test.sh $<TARGET_FILE:bvltool> ${PROJECT_SOURCE_DIR}/samples/lists)
  set_tests_properties(bvltool_explain_test PROPERTIES TIMEOUT 300)
endif()
