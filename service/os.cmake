# JVM test of the message queue and the application monitor
# (jni.com.brevak.os.macos.OSXMessageQueue). It writes the login manager's
# state, /etc/passwd and /Applications, so it runs inside the sandbox.
if(TARGET bvsystem)
  set(_bv_queue_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/jni/com/brevak/os/macos)
  # Its monitor watches every process it can see: a process table of its own.
  bv_sandbox_command(_bv_sandbox PID)
  add_test(NAME jvm_message_queue
    COMMAND ${_bv_sandbox} sh ${_bv_queue_tests}/run-queue-test.sh
            ${Java_JAVA_EXECUTABLE} -Xcheck:jni -XX:-UsePerfData -Djava.library.path=$<TARGET_FILE_DIR:bvsystem>
            -cp ${BV_SERVICE_JAR}:${BV_SERVICE_TESTS_JAR} jni.com.brevak.os.macos.OSXMessageQueueTest)
  set_tests_properties(jvm_message_queue PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS jvm)
endif()
