add_capstan_test(halyard_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/agent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiled_calls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domains_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values_test.cpp)
