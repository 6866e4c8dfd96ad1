# Malformed assemblies, odd paths and unusual names through every catalogue export, each
# case in a probe process of its own; and the fuzzer over assembly bytes (fuzz/).
set(malformed_dir ${CMAKE_CURRENT_LIST_DIR})

# Names beyond ASCII, the assembly's own among them.
add_managed_assembly(fixture_MalformedNames OUTPUT ${FIXTURE_DIR}/Grüße.dll
  SOURCES ${malformed_dir}/Names.cs)
set_property(GLOBAL APPEND PROPERTY CAPSTAN_FIXTURES fixture_MalformedNames)

# The walk that the probe and the fuzz target share, with the library's objects.
add_executable(malformed_probe ${malformed_dir}/probe.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/catalogue_walk.cpp ${PROJECT_SOURCE_DIR}/fuzz/crash_site.cpp)
set_target_properties(malformed_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR}
                                                 ENABLE_EXPORTS ON)
target_include_directories(malformed_probe PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(malformed_probe PRIVATE
  -Wl,--whole-archive capstan_static -Wl,--no-whole-archive PkgConfig::MONO ${CMAKE_DL_LIBS} pthread)

add_capstan_test(reliability_malformed_tests SOURCES ${malformed_dir}/malformed_test.cpp)
target_include_directories(reliability_malformed_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
add_dependencies(reliability_malformed_tests malformed_probe)
