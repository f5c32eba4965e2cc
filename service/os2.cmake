# JVM tests of the home utilities (proxy settings, applications and
# browsers, user accounts). They write the system's fixed paths, so each runs
# inside the sandbox, with a private /dev for a system-log listener.
set(_bv_home_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/jni/com/brevak/os/macos/home)
foreach(_bv_case Proxy Applications Users)
  string(TOLOWER ${_bv_case} _bv_name)
  add_test(NAME jvm_home_${_bv_name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sandbox sh ${_bv_home_tests}/run-in-sandbox.sh
            ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=$<TARGET_FILE_DIR:bvsystem>
            -cp ${BV_SERVICE_JAR}:${BV_SERVICE_TESTS_JAR} jni.com.brevak.os.macos.home.${_bv_case}Test)
  set_tests_properties(jvm_home_${_bv_name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS jvm)
endforeach()
# Starts test applications that other tests' monitors would see.
set_tests_properties(jvm_home_applications PROPERTIES RESOURCE_LOCK user_processes)
