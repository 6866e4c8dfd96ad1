add_capstan_test(platform_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/windows_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/facade_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vetting_test.cpp)
add_dependencies(platform_tests velkrt_fixture)
