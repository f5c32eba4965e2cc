# Network preferences, images and the user directory.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_package(JPEG REQUIRED)
target_link_libraries(platform PUBLIC PkgConfig::PNG JPEG::JPEG)
