add_capstan_test(startup_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/initialisation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mono_library_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_registry_test.cpp)

# A host that keeps its assemblies beside its executable: copied into a directory of
# its own by the test and run from elsewhere.
add_executable(app_base_host ${CMAKE_CURRENT_LIST_DIR}/app_base_host.c)
target_link_libraries(app_base_host PRIVATE capstan)
set_target_properties(app_base_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR} ENABLE_EXPORTS ON)
# The same host starting the run time itself, which the library then joins.
add_executable(app_base_own_runtime_host ${CMAKE_CURRENT_LIST_DIR}/app_base_host.c)
target_compile_definitions(app_base_own_runtime_host PRIVATE OWN_RUNTIME)
target_link_libraries(app_base_own_runtime_host PRIVATE capstan PkgConfig::MONO)
set_target_properties(app_base_own_runtime_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR}
                                                           ENABLE_EXPORTS ON)
add_capstan_test(app_base_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_base_test.cpp)
add_dependencies(app_base_tests app_base_host app_base_own_runtime_host)

# Which run time a process gets, through the CLI and a host that started Mono itself.
add_capstan_test(startup_runtime_choice_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_choice_test.cpp)
add_dependencies(startup_runtime_choice_tests app_base_own_runtime_host app_base_host)
# The .NET rows and the one-host-both-run-times case need the .NET half.
if(CAPSTAN_DOTNET_FOUND AND TARGET halyard_net)
  target_compile_definitions(startup_runtime_choice_tests PRIVATE CAPSTAN_TEST_WITH_DOTNET=1)
else()
  target_compile_definitions(startup_runtime_choice_tests PRIVATE CAPSTAN_TEST_WITH_DOTNET=0)
endif()
# A host linked with the library, run where the environment lets it find Mono or not.
add_executable(mono_location_host ${CMAKE_CURRENT_LIST_DIR}/mono_location_host.c)
target_link_libraries(mono_location_host PRIVATE capstan ${CMAKE_DL_LIBS})
set_target_properties(mono_location_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
add_capstan_test(mono_location_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/mono_location_test.cpp)
add_dependencies(mono_location_tests mono_location_host velkrt_fixture)
target_compile_definitions(mono_location_tests PRIVATE
  CAPSTAN_TEST_MONO_LIBRARY="${MONO_LIBDIR}/libmonosgen-2.0.so.1")

# On .NET: mono_library_test.cpp (Mono's entry points), the application base's
# configuration file and binding redirects, and where Mono is found are Mono's alone.
add_dotnet_variant(startup_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/initialisation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_registry_test.cpp)
# A load context reads no configuration file: its binding redirects are Mono's.
add_dotnet_variant(app_base_tests EXCLUDE ApplicationBase.TheConfigurationFileBesideTheExecutableRedirectsVersions)
if(CAPSTAN_DOTNET_FOUND AND TARGET halyard_net)
  set_property(TEST startup_runtime_choice_tests APPEND PROPERTY LABELS dotnet)
endif()
