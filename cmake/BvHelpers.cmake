# Shared build helpers. Our own code builds with warnings as errors.

set(BV_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::string assignments as overlapping copies at -O3
  # (a known false positive of -Wrestrict in libstdc++'s inlined code).
  list(APPEND BV_WARNINGS -Wno-restrict)
endif()
add_link_options(-Wl,--as-needed)

if(BV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(BV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT BV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "BV_SANITIZE must be empty, address or thread")
endif()

if(BV_FUZZ)
  # Libraries linked into fuzzers carry the coverage instrumentation too.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Shared objects must resolve every symbol at link time, except in fuzz
# builds: clang keeps the sanitizer runtime out of shared objects.
if(BV_FUZZ)
  set(BV_NO_UNDEFINED "")
else()
  set(BV_NO_UNDEFINED -Wl,--no-undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# bv_target_defaults(target): our warning flags on a target.
function(bv_target_defaults target)
  target_compile_options(${target} PRIVATE ${BV_WARNINGS})
endfunction()

# bv_sandbox_command(VAR [NET] [PID]): in VAR, the command prefix that runs a
# test through scripts/sandbox: a private mount namespace over a throw-away
# overlay of /, with a fresh /tmp, so it may create /Applications, /Library,
# ...; NET adds a network of its own (loopback only, for fixed ports), PID a
# process table of its own (for monitors that watch every process). The build
# and source folders stay visible wherever they live. Tests registered with
# it get SKIP_RETURN_CODE 77 ("no namespace can be made").
function(bv_sandbox_command var)
  cmake_parse_arguments(S "NET;PID" "" "" ${ARGN})
  set(cmd ${PROJECT_SOURCE_DIR}/scripts/sandbox --keep ${PROJECT_BINARY_DIR} --keep ${PROJECT_SOURCE_DIR})
  if(S_NET)
    list(APPEND cmd --net)
  endif()
  if(S_PID)
    list(APPEND cmd --pid)
  endif()
  set(${var} ${cmd} -- PARENT_SCOPE)
endfunction()

# bv_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...] [TIMEOUT s]
#             [SANDBOX] [NET] [PID] [ARGS arg...])
# One GoogleTest executable, registered with CTest under NAME (run with ARGS).
# SANDBOX: run it through scripts/sandbox (see bv_sandbox_command); NET and
# PID run it there with a network or a process table of its own.
# Labels used by scripts/test:
#   sanitize  run again in the ASan+UBSan build
#   threads   run again in the TSan build
#   jvm       loads libraries into a JVM (never under sanitizers)
function(bv_add_test name)
  if(BV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "SANDBOX;NET;PID" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  bv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_SANDBOX OR T_NET OR T_PID)
    set(_bv_flags)
    if(T_NET)
      list(APPEND _bv_flags NET)
    endif()
    if(T_PID)
      list(APPEND _bv_flags PID)
    endif()
    bv_sandbox_command(_bv_sandbox ${_bv_flags})
    add_test(NAME ${name} COMMAND ${_bv_sandbox} $<TARGET_FILE:${name}> ${T_ARGS})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Includes every *.cmake file of the current folder, in name order. Folders
# that several parts add to (tools, bench, fuzz, service) use it so that each
# part keeps its own file.
macro(bv_include_parts)
  file(GLOB _bv_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _bv_parts)
  foreach(_bv_part IN LISTS _bv_parts)
    include(${_bv_part})
  endforeach()
endmacro()

# Finds the JNI headers for the two JNI libraries. FindJNI knows only a few
# fixed JDK places, so it is pointed at the JDK of javac. Only the headers
# are needed: the JVM loads our libraries, they never link it.
macro(bv_find_jni)
  if(NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
    find_package(Java 17 COMPONENTS Development)
    if(Java_JAVAC_EXECUTABLE)
      get_filename_component(_bv_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
      get_filename_component(_bv_jdk_bin "${_bv_javac}" DIRECTORY)
      get_filename_component(JAVA_HOME "${_bv_jdk_bin}" DIRECTORY)
    endif()
  endif()
  find_package(JNI)
  if(NOT JAVA_INCLUDE_PATH OR NOT JAVA_INCLUDE_PATH2)
    message(FATAL_ERROR "JNI headers not found (set JAVA_HOME)")
  endif()
endmacro()
