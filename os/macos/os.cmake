# Tests of the message queue and the application monitor. They start real
# processes as another user, and the queue's test writes the login
# manager's state, so both run as root; the queue's inside the sandbox.
add_library(bvsystem_testing STATIC testing/FakeJavaVM.cc)
bv_target_defaults(bvsystem_testing)
target_link_libraries(bvsystem_testing PUBLIC bvsystem_bridge)
bv_add_test(bvsystem_monitor_test
  SOURCES OSXApplicationMonitor_test.cc
  LIBS bvsystem_bridge LABELS sanitize threads)
# Its monitor watches every user's processes: one such test at a time.
if(TEST bvsystem_monitor_test)
  set_tests_properties(bvsystem_monitor_test PROPERTIES RESOURCE_LOCK user_processes)
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/OSXMessageQueue_test.cc)
  bv_add_test(bvsystem_queue_test
    SOURCES OSXMessageQueue_test.cc JNIUtilities_test.cc
    LIBS bvsystem_testing LABELS sanitize threads SANDBOX)
endif()
