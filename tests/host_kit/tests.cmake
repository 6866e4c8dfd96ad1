# The host kit, as a host uses it: this executable links libcapstan_host.a and the
# library and is a host by the kit's link flags alone (no ENABLE_EXPORTS, and not the
# tests' own host functions).
add_executable(host_kit_tests ${CMAKE_CURRENT_LIST_DIR}/kit_test.cpp)
set_target_properties(host_kit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
target_include_directories(host_kit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(host_kit_tests PRIVATE ${TEST_DEFINITIONS})
target_link_libraries(host_kit_tests PRIVATE capstan_host capstan GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
get_property(kit_fixtures GLOBAL PROPERTY CAPSTAN_FIXTURES)
add_dependencies(host_kit_tests ${kit_fixtures})
if(TARGET halyard)
  add_dependencies(host_kit_tests halyard)
endif()
add_test(NAME host_kit_tests COMMAND host_kit_tests --gtest_color=no)
set_tests_properties(host_kit_tests PROPERTIES TIMEOUT 600)
add_dotnet_variant(host_kit_tests)
