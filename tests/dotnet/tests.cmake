# The catalogue on .NET: the C exports with CAPSTAN_RUNTIME=dotnet, checked against .NET's
# own reflection (the Mono suite's reflection walks, built for net10.0, and Reflect.cs),
# and the command-line host on .NET. Only with .NET support.
if(NOT CAPSTAN_DOTNET_FOUND)
  return()
endif()
set(dotnet_dir ${CMAKE_CURRENT_LIST_DIR})
set(dotnet_out ${CMAKE_BINARY_DIR}/tests/dotnet)

foreach(tool ListingDump MemberDump Reflect)
  string(TOLOWER ${tool} tool_target)
  set(sources ${dotnet_dir}/${tool}.cs)
  if(NOT tool STREQUAL Reflect)
    set(sources ${PROJECT_SOURCE_DIR}/tests/catalogue/${tool}.cs)
  endif()
  add_dotnet_project(dotnet_${tool_target}
    PROJECT ${dotnet_dir}/${tool}.csproj
    OUTPUT_DIR ${dotnet_out}/${tool_target}
    OUTPUTS ${tool}.dll
    SOURCES ${sources})
endforeach()

# The catalogue fixtures compiled by the SDK for net10.0, net8.0 and netstandard2.0. Its
# restore alone reaches the public feed (its own NuGet.config and package folder); when it
# cannot, the build goes on and the marker tells the tests why they skip.
set(tfm_dir ${dotnet_dir}/tfm-fixture)
set(tfm_out ${dotnet_out}/tfm-fixture)
add_custom_command(
  OUTPUT ${tfm_out}/restore.txt
  COMMAND ${CMAKE_COMMAND} -DDOTNET=${DOTNET_EXECUTABLE} -DPROJECT=${tfm_dir}/TfmFixture.csproj
          -DOUT=${tfm_out} -DWORK=${CMAKE_BINARY_DIR}/dotnet/tfm-fixture -P ${tfm_dir}/build.cmake
  DEPENDS ${tfm_dir}/TfmFixture.csproj ${tfm_dir}/NuGet.config ${tfm_dir}/build.cmake
          ${PROJECT_SOURCE_DIR}/tests/fixtures/MembersFixture.cs
          ${PROJECT_SOURCE_DIR}/tests/fixtures/ListingTree.cs
          ${PROJECT_SOURCE_DIR}/tests/fixtures/ListingBase.cs
  COMMENT "dotnet build TfmFixture (net10.0, net8.0, netstandard2.0)"
  VERBATIM)
add_custom_target(dotnet_tfm_fixture ALL DEPENDS ${tfm_out}/restore.txt)

# Where the library's code (linked into the test) finds its managed side, and the
# choice of run time; the culture pinned as the Mono listing tests pin it.
set(dotnet_env "CAPSTAN_RUNTIME=dotnet;CAPSTAN_CORECLR_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};LANG=C.UTF-8;LC_ALL=C.UTF-8")

# The Mono suite's listing cross-check, against the same walk run on .NET.
add_capstan_test(catalogue_dotnet_listing_crosscheck IN_PROCESS SOURCES
  ${PROJECT_SOURCE_DIR}/tests/catalogue/listing_crosscheck_test.cpp)
target_include_directories(catalogue_dotnet_listing_crosscheck PRIVATE ${PROJECT_SOURCE_DIR}/tests/catalogue)
target_compile_definitions(catalogue_dotnet_listing_crosscheck PRIVATE
  LISTING_DUMP_EXE="${dotnet_out}/listingdump/ListingDump.dll" MONO_RUNTIME="${DOTNET_EXECUTABLE}")
add_dependencies(catalogue_dotnet_listing_crosscheck dotnet_listingdump capstan_coreclr_managed)

add_capstan_test(catalogue_dotnet_tests IN_PROCESS TIMEOUT 900 SOURCES
  ${dotnet_dir}/catalogue_dotnet_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/catalogue/member_records.cpp)
target_include_directories(catalogue_dotnet_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/catalogue)
target_compile_definitions(catalogue_dotnet_tests PRIVATE
  CAPSTAN_TEST_DOTNET="${DOTNET_EXECUTABLE}"
  CAPSTAN_TEST_DOTNET_OUT="${dotnet_out}")
add_dependencies(catalogue_dotnet_tests dotnet_memberdump dotnet_listingdump dotnet_reflect dotnet_tfm_fixture
  capstan_coreclr_managed)

set_tests_properties(catalogue_dotnet_listing_crosscheck catalogue_dotnet_tests PROPERTIES
  LABELS dotnet ENVIRONMENT "${dotnet_env}")

# Domains on .NET through the host kit: calls, frees, and an unload held back from outside.
add_executable(domains_dotnet_tests ${dotnet_dir}/domains_dotnet_test.cpp)
set_target_properties(domains_dotnet_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
target_include_directories(domains_dotnet_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(domains_dotnet_tests PRIVATE ${TEST_DEFINITIONS})
target_link_libraries(domains_dotnet_tests PRIVATE capstan_host capstan GTest::gtest GTest::gtest_main)
add_dependencies(domains_dotnet_tests halyard halyard_net halyard_net_tests_build)
add_test(NAME domains_dotnet_tests COMMAND domains_dotnet_tests --gtest_color=no)
set_tests_properties(domains_dotnet_tests PROPERTIES TIMEOUT 300 LABELS dotnet ENVIRONMENT "${dotnet_env}")
