# The parsers behind the home utilities: network preferences through the
# proxy walk, bundle information lists, images and the account files.
bv_add_fuzzer(fuzz_netprefs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os2_netprefs.cc
              ${CMAKE_CURRENT_SOURCE_DIR}/../os/macos/MacApplications.cc LIBS proxy platform)
target_include_directories(fuzz_netprefs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../os/macos)
