# Patches made with "bvltool diff", applied with "bvltool patch", and served
# by tools/update-server.
if(TARGET bvltool)
  add_test(NAME bvltool_updates_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/updates_test.sh $<TARGET_FILE:bvltool>
            ${CMAKE_CURRENT_SOURCE_DIR}/update-server)
  set_tests_properties(bvltool_updates_test PROPERTIES TIMEOUT 120)
  # A patch applies only to the list it was made for.
  add_test(NAME bvltool_patches_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bvltool/patches_test.sh $<TARGET_FILE:bvltool>)
  set_tests_properties(bvltool_patches_test PROPERTIES TIMEOUT 300)
endif()

# The update server itself: root checks, answers, bad requests, changes of
# the root, the standard-library server and gunicorn's workers.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME update_server_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/update_server_test.py)
set_tests_properties(update_server_test PROPERTIES TIMEOUT 600)

# List updates over https: the engine's updater against the server behind
# TLS, with a test authority in the sandbox's system trust store.
if(TARGET bvlupdate_testing)
  bv_add_test(update_server_tls_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/update_server_tls_test.cc
    LIBS bvlupdate_testing
    SANDBOX)
endif()
