# Many cycles of each list/free pair, of objects and of domains: a short run here;
# `make soak` runs the long one. The allocation counters are the fault suite's.
add_capstan_test(reliability_soak IN_PROCESS TIMEOUT 7200 SOURCES
  ${PROJECT_SOURCE_DIR}/tests/reliability/faults/faults.cpp ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
target_include_directories(reliability_soak PRIVATE ${PROJECT_SOURCE_DIR}/tests/reliability/faults)
# The same on .NET (capstan_in_process_on_coreclr: tests/reliability/faults/tests.cmake).
if(CAPSTAN_DOTNET_FOUND)
  add_capstan_test(reliability_soak_dotnet IN_PROCESS RUNTIME dotnet TIMEOUT 7200 SOURCES
    ${PROJECT_SOURCE_DIR}/tests/reliability/faults/faults.cpp ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
  target_include_directories(reliability_soak_dotnet PRIVATE ${PROJECT_SOURCE_DIR}/tests/reliability/faults)
  capstan_in_process_on_coreclr(reliability_soak_dotnet)
  # The agent's counts are read through its entry table.
  target_include_directories(reliability_soak_dotnet PRIVATE ${PROJECT_SOURCE_DIR}/halyard)
endif()
