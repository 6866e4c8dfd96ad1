# Host threads and domain unloading under load. The workers are hosts linked to the
# library as hosts link it; the tests run each of them as a child process under a time
# limit, so that a hang or a crash is reported, not suffered.
set(rel_threads_dir ${CMAKE_CURRENT_LIST_DIR})

function(rel_threads_worker name)
  add_executable(${name} ${ARGN} ${rel_threads_dir}/host.cpp ${rel_threads_dir}/calls.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}
                                             ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE ${TEST_DEFINITIONS})
  target_link_libraries(${name} PRIVATE capstan pthread ${CMAKE_DL_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR} ENABLE_EXPORTS ON)
  get_property(fixtures GLOBAL PROPERTY CAPSTAN_FIXTURES)
  add_dependencies(${name} halyard ${fixtures})
endfunction()

rel_threads_worker(reliability_threads_worker ${rel_threads_dir}/threads_worker.cpp)

# The unload cases: a GoogleTest executable of its own, each case run in a process of
# its own by the tests below.
rel_threads_worker(reliability_unload_cases ${rel_threads_dir}/unload_cases.cpp)
target_link_libraries(reliability_unload_cases PRIVATE GTest::gtest GTest::gtest_main)

add_capstan_test(reliability_threads_tests TIMEOUT 7200
  SOURCES ${rel_threads_dir}/foreign_threads_test.cpp)
add_dependencies(reliability_threads_tests reliability_threads_worker)
add_capstan_test(reliability_threads_unload_tests TIMEOUT 7200 SOURCES ${rel_threads_dir}/unload_test.cpp)
add_dependencies(reliability_threads_unload_tests reliability_unload_cases)
# make stress runs the long versions of the tests labelled so.
set_tests_properties(reliability_threads_tests reliability_threads_unload_tests PROPERTIES LABELS stress)

# The same on .NET: the workers run there by the environment alone. The unload cases
# that are about Mono's domains alone say so and are skipped there (unload_test.cpp).
if(CAPSTAN_DOTNET_FOUND)
  add_capstan_test(reliability_threads_dotnet_tests RUNTIME dotnet TIMEOUT 7200
    SOURCES ${rel_threads_dir}/foreign_threads_test.cpp)
  add_dependencies(reliability_threads_dotnet_tests reliability_threads_worker capstan_coreclr_managed)
  add_capstan_test(reliability_threads_unload_dotnet_tests RUNTIME dotnet TIMEOUT 7200
    SOURCES ${rel_threads_dir}/unload_test.cpp)
  add_dependencies(reliability_threads_unload_dotnet_tests reliability_unload_cases capstan_coreclr_managed)
  set_property(TEST reliability_threads_dotnet_tests reliability_threads_unload_dotnet_tests APPEND PROPERTY
    LABELS stress)
endif()
