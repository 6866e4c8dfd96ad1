add_capstan_test(platform_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/windows_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/facade_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vetting_test.cpp)
add_dependencies(platform_tests velkrt_fixture)

# The run time's image storage race, shown without the library (not run by the suite).
add_executable(runtime_image_storage_race ${CMAKE_CURRENT_LIST_DIR}/image_storage_race.c)
target_link_libraries(runtime_image_storage_race PRIVATE PkgConfig::MONO pthread)
set_target_properties(runtime_image_storage_race PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})

# The run time's CompareInfo deadlock, shown without the library (not run by the suite).
add_managed_assembly(compare_info_deadlock
  OUTPUT ${TEST_BIN_DIR}/compare_info_deadlock.exe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compare_info_deadlock.cs
  FLAGS -target:exe)
