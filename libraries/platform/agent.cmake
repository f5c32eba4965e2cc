# The agent's pieces of the platform layer: the stream socket (with the
# listening-socket owner lookup) and desktop notifications over sd-bus.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(platform PUBLIC PkgConfig::SYSTEMD)
bv_add_test(platform_stream_socket_test SOURCES StreamSocket_test.cc LIBS platform LABELS sanitize)
