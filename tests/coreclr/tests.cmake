# CoreCLR's hosting and the managed entries. Always built: in a build without .NET
# support the tests say so and are skipped.
set(coreclr_dir ${CMAKE_CURRENT_LIST_DIR})
add_capstan_test(coreclr_tests IN_PROCESS SOURCES ${coreclr_dir}/hosting_test.cpp)
set_tests_properties(coreclr_tests PROPERTIES LABELS dotnet SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

if(CAPSTAN_DOTNET_FOUND)
  # The hosting code alone, outside the library, in a plain executable and in a
  # library that a .NET program loads.
  set(coreclr_probe_sources ${PROJECT_SOURCE_DIR}/src/platform/coreclr/hosting.cpp ${coreclr_dir}/probe.cpp)
  foreach(probe coreclr_start_probe coreclr_join_probe)
    if(probe STREQUAL coreclr_start_probe)
      add_executable(${probe} ${coreclr_probe_sources} ${coreclr_dir}/start_probe.cpp)
      set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
    else()
      add_library(${probe} SHARED ${coreclr_probe_sources})
      set_target_properties(${probe} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TEST_BIN_DIR}
                                                CXX_VISIBILITY_PRESET hidden)
    endif()
    target_include_directories(${probe} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_include_directories(${probe} SYSTEM PRIVATE ${CAPSTAN_NETHOST_DIR})
    target_compile_definitions(${probe} PRIVATE CAPSTAN_HAVE_NETHOST=1)
    target_link_libraries(${probe} PRIVATE ${CAPSTAN_NETHOST_LIBRARY} ${CMAKE_DL_LIBS} pthread)
  endforeach()

  set(coreclr_join_dir ${CMAKE_BINARY_DIR}/tests/coreclr/join)
  add_dotnet_project(coreclr_join_app
    PROJECT ${coreclr_dir}/JoinApp/JoinApp.csproj
    OUTPUT_DIR ${coreclr_join_dir}
    OUTPUTS JoinApp.dll
    SOURCES ${coreclr_dir}/JoinApp/Program.cs)

  add_dependencies(coreclr_tests coreclr_start_probe coreclr_join_probe coreclr_join_app capstan_coreclr_managed)
  target_compile_definitions(coreclr_tests PRIVATE
    CAPSTAN_TEST_DOTNET="${DOTNET_EXECUTABLE}"
    CAPSTAN_TEST_JOIN_APP="${coreclr_join_dir}/JoinApp.dll")
endif()
