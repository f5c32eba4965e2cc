# The agent's input side: bytes from the service in arbitrary splits go
# through the ring buffer, frame parsing and dispatch.
if(TARGET bvagent_core)
  bv_add_fuzzer(fuzz_agent_input SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/agent_input.cc LIBS bvagent_core)
endif()
