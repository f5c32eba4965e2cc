# Console user (sd-login), embedded information dictionaries and the process
# list.
if(NOT TARGET PkgConfig::SYSTEMD)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
target_link_libraries(platform PUBLIC PkgConfig::SYSTEMD)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/EmbeddedInfo_test.cc)
  bv_add_test(platform_os_test
    SOURCES EmbeddedInfo_test.cc
    LIBS platform LABELS sanitize)
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/ConsoleUser_test.cc)
  bv_add_test(platform_consoleuser_test
    SOURCES ConsoleUser_test.cc
    LIBS platform LABELS sanitize SANDBOX)
endif()
bv_add_test(platform_process_test SOURCES ProcessList_test.cc LIBS platform LABELS sanitize)
