add_capstan_test(startup_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/initialisation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_registry_test.cpp)
