# Robustness of list updates: a soak of checks and updates on many threads
# against a local update server behind a misbehaving proxy (BV_SOAK_SECONDS
# makes it longer), and updates on a full, read-only or changing file system
# in a private mount namespace.
if(NOT BV_FUZZ)
  bv_add_test(bvlupdate_soak_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Soak_test.cc
    LIBS bvlupdate_testing
    LABELS threads
    TIMEOUT 240)
  bv_add_test(bvlupdate_faults_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Faults_test.cc
    LIBS bvlupdate_testing
    SANDBOX)
endif()
