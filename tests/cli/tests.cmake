# The command-line host, run as a user runs it: loading the library, the catalogue
# commands, and the bridge commands against the probe and the real agent.
set(cli_dir ${CMAKE_CURRENT_LIST_DIR})

add_capstan_test(cli_tests SOURCES ${cli_dir}/cli_test.cpp ${cli_dir}/loading_test.cpp)
add_dependencies(cli_tests dlopen_host linked_host)

add_capstan_test(cli_listing_tests SOURCES ${cli_dir}/listing_cli_test.cpp)
# The order of names is the culture's; pin it so that the expected trees hold anywhere.
set_tests_properties(cli_listing_tests PROPERTIES ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8")

add_capstan_test(cli_members_tests SOURCES ${cli_dir}/members_cli_test.cpp)

add_capstan_test(cli_bridge_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/support/probe.cpp
  ${cli_dir}/bridge_cli_test.cpp
  ${cli_dir}/bridge_halyard_cli_test.cpp)

# Scripts whose delegates and event handlers .NET calls back.
add_capstan_test(cli_callbacks_tests SOURCES ${cli_dir}/callbacks_cli_test.cpp)

# The examples of docs/cli.md and docs/agent.md on values and type names, as written.
add_capstan_test(cli_docs_tests SOURCES ${cli_dir}/docs_examples_test.cpp)

# The same executables on .NET.
foreach(suite cli_tests cli_listing_tests cli_members_tests cli_bridge_tests cli_callbacks_tests cli_docs_tests)
  add_dotnet_variant(${suite})
endforeach()
