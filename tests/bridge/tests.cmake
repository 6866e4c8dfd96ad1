# The object bridge against probe agents (tests/fixtures/bridge.cmake). Each executable
# is one process with one probe directory: the library binds its agent once per process,
# so every situation that needs a fresh one has an executable of its own.
set(BRIDGE_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support/probe.cpp)
add_capstan_test(bridge_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/operations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_choice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domains_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direct_test.cpp)
add_capstan_test(bridge_missing_agent_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/missing_agent_test.cpp)
add_capstan_test(bridge_no_agent_class_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/odd_agent_test.cpp)
target_compile_definitions(bridge_no_agent_class_tests PRIVATE ODD_AGENT_NONE)
add_capstan_test(bridge_standin_agent_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/odd_agent_test.cpp)
target_compile_definitions(bridge_standin_agent_tests PRIVATE ODD_AGENT_STANDIN)
add_capstan_test(bridge_concurrency_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/concurrency_test.cpp)
# The call gate alone: no run time, no agent.
add_capstan_test(bridge_call_gate_tests IN_PROCESS SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_gate_test.cpp)

# The library with the real agent (build/lib/halyard.dll) and its test fixtures.
add_capstan_test(bridge_halyard_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/halyard_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/across_test.cpp)

# On .NET: the suites whose cases hold for any run time. direct_test.cpp (calls made
# inside a Mono domain, domain switches) and the stand-in agent (an object copied across
# domains by remoting) are Mono's alone.
add_dotnet_variant(bridge_tests SOURCES ${BRIDGE_SUPPORT}
  ${CMAKE_CURRENT_LIST_DIR}/operations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_choice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domains_test.cpp)
add_dotnet_variant(bridge_missing_agent_tests)
add_dotnet_variant(bridge_no_agent_class_tests)
add_dotnet_variant(bridge_concurrency_tests)
# The real agent on .NET: across_test.cpp (relays, remoting between Mono domains) is Mono's.
add_dotnet_variant(bridge_halyard_tests SOURCES ${BRIDGE_SUPPORT} ${CMAKE_CURRENT_LIST_DIR}/halyard_test.cpp)

# .NET calling the host back, with the real agent, on both run times.
add_capstan_test(bridge_callbacks_tests IN_PROCESS SOURCES ${BRIDGE_SUPPORT} ${CMAKE_CURRENT_LIST_DIR}/callbacks_test.cpp)
add_dotnet_variant(bridge_callbacks_tests)
