# Many cycles of each list/free pair, of objects and of domains: a short run here;
# `make soak` runs the long one. The allocation counters are the fault suite's.
add_capstan_test(reliability_soak IN_PROCESS TIMEOUT 7200 SOURCES
  ${PROJECT_SOURCE_DIR}/tests/reliability/faults/faults.cpp ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
target_include_directories(reliability_soak PRIVATE ${PROJECT_SOURCE_DIR}/tests/reliability/faults)
