# JVM tests of the home utilities (proxy settings, applications and
# browsers, user accounts). They write the system's fixed paths, so each runs
# inside the sandbox, with a private /dev for a system-log listener.
set(_bv_home_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/jni/com/brevak/os/macos/home)
foreach(_bv_case Proxy Applications Users)
  string(TOLOWER ${_bv_case} _bv_name)
  # A process table of its own: the running applications it finds are its own.
  bv_sandbox_command(_bv_sandbox PID)
  add_test(NAME jvm_home_${_bv_name}
    COMMAND ${_bv_sandbox} sh ${_bv_home_tests}/run-in-sandbox.sh
            ${Java_JAVA_EXECUTABLE} -Xcheck:jni -XX:-UsePerfData -Djava.library.path=$<TARGET_FILE_DIR:bvsystem>
            -cp ${BV_SERVICE_JAR}:${BV_SERVICE_TESTS_JAR} jni.com.brevak.os.macos.home.${_bv_case}Test)
  set_tests_properties(jvm_home_${_bv_name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS jvm)
endforeach()
