# Reliability under faults: every export with each allocation failed in turn, and the
# library's fixed buffers at and past their limits.
set(rel_dir ${CMAKE_CURRENT_LIST_DIR})

add_capstan_test(reliability_faults_catalogue IN_PROCESS SOURCES
  ${rel_dir}/faults.cpp ${rel_dir}/catalogue_faults_test.cpp)

# The bridge with the real agent. The agent is bound once per process, so each agent
# situation has an executable of its own.
add_capstan_test(reliability_faults_bridge_halyard IN_PROCESS SOURCES
  ${rel_dir}/faults.cpp ${rel_dir}/bridge_halyard_faults_test.cpp)
add_capstan_test(reliability_faults_bridge_probe IN_PROCESS SOURCES
  ${rel_dir}/faults.cpp ${rel_dir}/bridge_probe_faults_test.cpp)

# The fixed buffers, in the ordinary build and against the library built with
# AddressSanitizer (when the compiler has it).
add_capstan_test(reliability_faults_fixed_buffers IN_PROCESS SOURCES ${rel_dir}/fixed_buffers_test.cpp)

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=address)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=address)
check_cxx_source_compiles("int main() { return 0; }" CAPSTAN_HAVE_ASAN)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(CAPSTAN_HAVE_ASAN)
  set(asan_flags -fsanitize=address -fno-omit-frame-pointer)
  get_target_property(asan_sources capstan_objects SOURCES)
  # The embedded managed image is generated in the library's own directory.
  set_source_files_properties(${CMAKE_BINARY_DIR}/managed/capstan_managed_image.cpp PROPERTIES GENERATED TRUE)
  add_library(capstan_asan STATIC EXCLUDE_FROM_ALL ${asan_sources})
  add_dependencies(capstan_asan capstan_objects)
  target_include_directories(capstan_asan PUBLIC $<TARGET_PROPERTY:capstan_objects,INCLUDE_DIRECTORIES>)
  # The Mono copy alone: its dispatch must not reach a CoreCLR copy this archive lacks.
  target_compile_definitions(capstan_asan PUBLIC
    $<FILTER:$<TARGET_PROPERTY:capstan_objects,COMPILE_DEFINITIONS>,EXCLUDE,^CAPSTAN_WITH_CORECLR$>)
  target_compile_options(capstan_asan PUBLIC ${asan_flags})
  target_link_options(capstan_asan PUBLIC -fsanitize=address)
  target_link_libraries(capstan_asan PUBLIC PkgConfig::MONO ${CMAKE_DL_LIBS} pthread)

  add_executable(reliability_faults_fixed_buffers_asan ${rel_dir}/fixed_buffers_test.cpp)
  set_target_properties(reliability_faults_fixed_buffers_asan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR}
                                                                  ENABLE_EXPORTS ON)
  target_link_libraries(reliability_faults_fixed_buffers_asan PRIVATE test_support GTest::gtest GTest::gtest_main
    -Wl,--whole-archive capstan_asan -Wl,--no-whole-archive)
  get_property(asan_fixtures GLOBAL PROPERTY CAPSTAN_FIXTURES)
  add_dependencies(reliability_faults_fixed_buffers_asan capstan_asan halyard ${asan_fixtures})
  add_test(NAME reliability_faults_fixed_buffers_asan COMMAND reliability_faults_fixed_buffers_asan --gtest_color=no)
  # Leaks are not this test's concern (the run time keeps its own until exit); a report
  # must not pass for the fatal message's exit code 1.
  set_tests_properties(reliability_faults_fixed_buffers_asan PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:exitcode=86")
endif()

# An in-process test on .NET: it reaches the library's CoreCLR copy (its namespace and
# the run time's macro, over those of the archive's users), whose managed side is in the
# library's directory.
function(capstan_in_process_on_coreclr name)
  target_compile_options(${name} PRIVATE -Ucapstan -Dcapstan=capstan_coreclr -UCAPSTAN_ON_MONO -DCAPSTAN_ON_CORECLR)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT CAPSTAN_CORECLR_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  add_dependencies(${name} capstan_coreclr_managed)
endfunction()

# The same faults on .NET: the heap seam, BSTRs and C++ allocations are the library's
# own there too. (The probe agents of reliability_faults_bridge_probe are Mono's.)
if(CAPSTAN_DOTNET_FOUND)
  add_capstan_test(reliability_faults_catalogue_dotnet IN_PROCESS RUNTIME dotnet SOURCES
    ${rel_dir}/faults.cpp ${rel_dir}/catalogue_faults_test.cpp)
  capstan_in_process_on_coreclr(reliability_faults_catalogue_dotnet)
  add_capstan_test(reliability_faults_bridge_halyard_dotnet IN_PROCESS RUNTIME dotnet SOURCES
    ${rel_dir}/faults.cpp ${rel_dir}/bridge_halyard_faults_test.cpp)
  capstan_in_process_on_coreclr(reliability_faults_bridge_halyard_dotnet)
  add_capstan_test(reliability_faults_fixed_buffers_dotnet IN_PROCESS RUNTIME dotnet SOURCES
    ${rel_dir}/fixed_buffers_test.cpp)
  capstan_in_process_on_coreclr(reliability_faults_fixed_buffers_dotnet)
endif()
