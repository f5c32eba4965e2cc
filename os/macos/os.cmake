# Tests of the message queue and the application monitor. They start real
# processes as another user, and the queue's test writes the login
# manager's state, so both run as root; the queue's inside the sandbox.
add_library(bvsystem_testing STATIC testing/FakeJavaVM.cc)
bv_target_defaults(bvsystem_testing)
target_link_libraries(bvsystem_testing PUBLIC bvsystem_bridge)
# Its monitors watch every process they can see, and refuse some: it runs
# with a process table of its own, so it sees and signals only what it
# starts. The kernel sends exec events only to listeners in the machine's
# own process table, so the tests of those events run apart, in the mount
# sandbox only; they refuse only their own processes.
set(_bv_exec_tests "MonitorTest.ShellThatExecsARefusedApplicationIsAskedAndStopped:MonitorTest.ApplicationThatExecsIsReportedAgainOnlyWhenItChanges")
bv_add_test(bvsystem_monitor_test
  SOURCES OSXApplicationMonitor_test.cc
  LIBS bvsystem_bridge LABELS sanitize threads PID ARGS --gtest_filter=-${_bv_exec_tests})
if(TARGET bvsystem_monitor_test)
  add_executable(bvsystem_leader_exits testing/LeaderExits.cc)
  bv_target_defaults(bvsystem_leader_exits)
  target_link_libraries(bvsystem_leader_exits PRIVATE Threads::Threads)
  target_compile_definitions(bvsystem_monitor_test PRIVATE BV_LEADER_EXITS="$<TARGET_FILE:bvsystem_leader_exits>")
  add_dependencies(bvsystem_monitor_test bvsystem_leader_exits)
  add_library(bvsystem_blank_library MODULE testing/Blank.cc)
  # Plain code: it is preloaded into programs built without sanitizers.
  set_target_properties(bvsystem_blank_library PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
  target_compile_definitions(bvsystem_monitor_test PRIVATE BV_BLANK_LIBRARY="$<TARGET_FILE:bvsystem_blank_library>")
  add_dependencies(bvsystem_monitor_test bvsystem_blank_library)
endif()
if(TEST bvsystem_monitor_test)
  bv_sandbox_command(_bv_sandbox)
  add_test(NAME bvsystem_monitor_exec_test
    COMMAND ${_bv_sandbox} $<TARGET_FILE:bvsystem_monitor_test> --gtest_filter=${_bv_exec_tests})
  set_tests_properties(bvsystem_monitor_exec_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
    LABELS "sanitize;threads" RESOURCE_LOCK user_processes)
endif()
# The walk over running applications reads other users' bundles as root.
bv_add_test(bvsystem_applications_test
  SOURCES MacApplications_test.cc
  LIBS bvsystem_bridge LABELS sanitize PID)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/OSXMessageQueue_test.cc)
  bv_add_test(bvsystem_queue_test
    SOURCES OSXMessageQueue_test.cc JNIUtilities_test.cc
    LIBS bvsystem_testing LABELS sanitize threads PID)
endif()
