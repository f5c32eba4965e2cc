# The desktop's file manager (reveal an item), over the session bus.
if(NOT TARGET PkgConfig::SYSTEMD)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
target_link_libraries(platform PUBLIC PkgConfig::SYSTEMD)
