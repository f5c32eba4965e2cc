pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
target_link_libraries(platform PUBLIC PkgConfig::PLIST)
bv_add_test(platform_core_test SOURCES RunLoop_test.cc PropertyList_test.cc
            PlistBounds_test.cc
            LIBS platform LABELS sanitize threads)
bv_add_test(platform_apps_test SOURCES AppRegistry_test.cc LIBS platform LABELS sanitize SANDBOX)
