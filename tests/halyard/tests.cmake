add_capstan_test(halyard_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/agent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiled_calls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domains_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values_test.cpp)

# The agent on .NET, through its native entry points (xunit, run with `dotnet test`).
set(HALYARD_NET_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/dotnet)
if(DOTNET AND TARGET halyard_net)
  set(out ${CMAKE_BINARY_DIR}/tests/dotnet/halyard)
  add_dotnet_project(halyard_net_tests_build
    PROJECT ${HALYARD_NET_TEST_DIR}/HalyardNetTests.csproj
    OUTPUT_DIR ${out}
    OUTPUTS HalyardNetTests.dll BridgeTarget.dll
    SOURCES ${HALYARD_NET_TEST_DIR}/Harness.cs ${HALYARD_NET_TEST_DIR}/AgentTests.cs
            ${HALYARD_NET_TEST_DIR}/ContextTests.cs ${HALYARD_NET_TEST_DIR}/BridgeTarget.csproj
            ${PROJECT_SOURCE_DIR}/tests/fixtures/BridgeTarget.cs ${PROJECT_SOURCE_DIR}/halyard/halyard_native_entry.h
            ${HALYARD_NET_TEST_DIR}/Directory.Build.props
    DEPENDS halyard_net ${HALYARD_NET_DLL})
  add_dependencies(halyard_net_tests_build halyard_net)
  add_test(NAME halyard_net_tests
    COMMAND ${CMAKE_COMMAND} -E env ${DOTNET_ENV}
            ${DOTNET} test ${out}/HalyardNetTests.dll --nologo
            --results-directory ${CMAKE_BINARY_DIR}/tests/dotnet/results)
  set_tests_properties(halyard_net_tests PROPERTIES LABELS dotnet TIMEOUT 300
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/dotnet)
else()
  add_test(NAME halyard_net_tests
    COMMAND sh -c "echo 'skipped: the build was configured without the .NET SDK (dotnet)'; exit 77")
  set_tests_properties(halyard_net_tests PROPERTIES LABELS dotnet SKIP_RETURN_CODE 77)
endif()

# The .NET entry points' C header stands alone, as C and as C++.
add_test(NAME halyard_native_entry_header_c
  COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only
          -x c ${PROJECT_SOURCE_DIR}/halyard/halyard_native_entry.h)
add_test(NAME halyard_native_entry_header_cxx
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror -pedantic -fsyntax-only
          -x c++ ${PROJECT_SOURCE_DIR}/halyard/halyard_native_entry.h)
