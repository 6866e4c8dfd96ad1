add_capstan_test(halyard_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/agent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calls_test.cpp)
