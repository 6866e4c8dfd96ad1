# Malformed assemblies, odd paths and unusual names through every catalogue export, each
# case in a probe process of its own; and the fuzzer over assembly bytes (fuzz/).
set(malformed_dir ${CMAKE_CURRENT_LIST_DIR})

# The walk that the probe and the fuzz target share, with the library's objects.
add_executable(malformed_probe ${malformed_dir}/probe.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/catalogue_walk.cpp ${PROJECT_SOURCE_DIR}/fuzz/crash_site.cpp)
set_target_properties(malformed_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR}
                                                 ENABLE_EXPORTS ON)
target_include_directories(malformed_probe PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(malformed_probe PRIVATE
  -Wl,--whole-archive capstan_static -Wl,--no-whole-archive PkgConfig::MONO ${CMAKE_DL_LIBS} pthread)

# The same probe on the library's CoreCLR copy (its namespace and the run time's macro
# over those of the archive's users), for the runs on .NET.
if(CAPSTAN_DOTNET_FOUND)
  add_executable(malformed_probe_dotnet ${malformed_dir}/probe.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/catalogue_walk.cpp ${PROJECT_SOURCE_DIR}/fuzz/crash_site.cpp)
  set_target_properties(malformed_probe_dotnet PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR}
                                                          ENABLE_EXPORTS ON)
  target_include_directories(malformed_probe_dotnet PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/fuzz
                                                            ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(malformed_probe_dotnet PRIVATE
    -Wl,--whole-archive capstan_static -Wl,--no-whole-archive PkgConfig::MONO ${CMAKE_DL_LIBS} pthread)
  target_compile_options(malformed_probe_dotnet PRIVATE
    -Ucapstan -Dcapstan=capstan_coreclr -UCAPSTAN_ON_MONO -DCAPSTAN_ON_CORECLR)
  add_dependencies(malformed_probe_dotnet capstan_coreclr_managed)
endif()

add_capstan_test(reliability_malformed_tests SOURCES ${malformed_dir}/malformed_test.cpp)
# Every input meets the helper itself: no verdict of an earlier run stands in for it (the
# store's own test turns it on).
set_tests_properties(reliability_malformed_tests PROPERTIES ENVIRONMENT CAPSTAN_VERDICT_STORE=off)
target_include_directories(reliability_malformed_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
add_dependencies(reliability_malformed_tests malformed_probe)

# The fuzz target, built with clang and libFuzzer in a build of its own (build/fuzz)
# when they are there (fuzz/packages); `make fuzz` runs it at length, and the suite
# runs it briefly.
set(CAPSTAN_FUZZ AUTO CACHE STRING "Build the fuzz target: ON, OFF, or AUTO (when clang++ has libFuzzer)")
set(fuzz_cxx "")
if(NOT CAPSTAN_FUZZ STREQUAL "OFF")
  find_program(CAPSTAN_FUZZ_CXX NAMES clang++ clang++-14)
  if(CAPSTAN_FUZZ_CXX)
    set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
    file(WRITE ${probe_dir}/probe.cpp
      "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(COMMAND ${CAPSTAN_FUZZ_CXX} -fsanitize=fuzzer,address ${probe_dir}/probe.cpp
                            -o ${probe_dir}/probe
                    RESULT_VARIABLE fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
    if(fuzz_probe_result EQUAL 0)
      set(fuzz_cxx ${CAPSTAN_FUZZ_CXX})
    endif()
  endif()
  if(NOT fuzz_cxx AND CAPSTAN_FUZZ STREQUAL "ON")
    message(FATAL_ERROR "CAPSTAN_FUZZ=ON, but no clang++ with libFuzzer was found")
  endif()
endif()
if(fuzz_cxx)
  include(ExternalProject)
  ExternalProject_Add(capstan_fuzz
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${fuzz_cxx} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCAPSTAN_MANAGED_IMAGE=${CMAKE_BINARY_DIR}/managed/capstan_managed_image.cpp
               -DCAPSTAN_NETHOST_DIR=${CAPSTAN_NETHOST_DIR} -DCAPSTAN_NETHOST_LIBRARY=${CAPSTAN_NETHOST_LIBRARY}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS capstan)
  add_dependencies(reliability_malformed_tests capstan_fuzz)
else()
  message(STATUS "No clang++ with libFuzzer: the fuzz target is not built")
endif()
# Skipped (77) when the target was not built.
add_test(NAME reliability_malformed_fuzz
  COMMAND ${PROJECT_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR} 20 1 --short)
set_tests_properties(reliability_malformed_fuzz PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# A shorter one on .NET, where each input's child starts CoreCLR.
if(CAPSTAN_DOTNET_FOUND)
  add_test(NAME reliability_malformed_fuzz_dotnet
    COMMAND ${PROJECT_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR} 15 1 --short)
  set_tests_properties(reliability_malformed_fuzz_dotnet PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                       LABELS dotnet ENVIRONMENT CAPSTAN_RUNTIME=dotnet)
endif()

# Every assembly the system installed, vetted and listed both ways: a minute or so.
add_capstan_test(reliability_installed_tests SOURCES ${malformed_dir}/installed_test.cpp TIMEOUT 1200)
set_tests_properties(reliability_installed_tests PROPERTIES LABELS installed ENVIRONMENT CAPSTAN_VERDICT_STORE=off)

# The same on .NET, where nothing is vetted: what concerns vetting or Mono's own loader
# is skipped there and says so; a damaged file must still end no process.
if(CAPSTAN_DOTNET_FOUND)
  add_capstan_test(reliability_malformed_dotnet_tests RUNTIME dotnet TIMEOUT 1200
    SOURCES ${malformed_dir}/malformed_test.cpp)
  target_include_directories(reliability_malformed_dotnet_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  add_dependencies(reliability_malformed_dotnet_tests malformed_probe_dotnet)
  set_property(TEST reliability_malformed_dotnet_tests APPEND PROPERTY
    ENVIRONMENT CAPSTAN_CORECLR_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
endif()
