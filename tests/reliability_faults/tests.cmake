# Reliability under faults: every export with each allocation failed in turn, the
# library over many cycles, and its fixed buffers at and past their limits.
set(rel_dir ${CMAKE_CURRENT_LIST_DIR})

add_capstan_test(reliability_catalogue_faults IN_PROCESS SOURCES
  ${rel_dir}/faults.cpp ${rel_dir}/catalogue_faults_test.cpp)

# The bridge with the real agent. The agent is bound once per process, so each agent
# situation has an executable of its own.
add_capstan_test(reliability_bridge_faults_halyard IN_PROCESS SOURCES
  ${rel_dir}/faults.cpp ${rel_dir}/bridge_halyard_faults_test.cpp)
add_capstan_test(reliability_bridge_faults_probe IN_PROCESS SOURCES
  ${rel_dir}/faults.cpp ${rel_dir}/bridge_probe_faults_test.cpp)

# Many cycles of each pair: a short run here; `make soak` runs the long one.
add_capstan_test(reliability_soak IN_PROCESS TIMEOUT 7200 SOURCES
  ${rel_dir}/faults.cpp ${rel_dir}/soak_test.cpp)
