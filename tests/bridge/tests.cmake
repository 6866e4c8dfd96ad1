# The object bridge against probe agents (tests/fixtures/bridge.cmake). Each executable
# is one process with one probe directory: the library binds its agent once.
set(BRIDGE_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
add_capstan_test(bridge_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/operations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_choice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domains_test.cpp)
