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
