# Network preferences, images and the user directory.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_package(JPEG REQUIRED)
target_link_libraries(platform PUBLIC PkgConfig::PNG JPEG::JPEG)
bv_add_test(platform_os2_test SOURCES Image_test.cc Directory_test.cc LoginPolicy_test.cc IconTheme_test.cc LIBS platform LABELS sanitize)
