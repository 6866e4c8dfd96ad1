# The namespace listing and the class information.
add_capstan_test(catalogue_listing_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/namespace_listing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/class_info_test.cpp)
add_capstan_test(catalogue_listing_cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)

# The cross-check: the run time's own reflection, walked by the same rules in C#.
find_program(MONO_RUNTIME mono REQUIRED)
set(LISTING_DUMP ${CMAKE_BINARY_DIR}/tests/catalogue_listing/ListingDump.exe)
add_managed_assembly(listing_dump
  OUTPUT ${LISTING_DUMP}
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListingDump.cs
  FLAGS -target:exe)
add_capstan_test(catalogue_listing_crosscheck_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/crosscheck_test.cpp)
target_compile_definitions(catalogue_listing_crosscheck_tests PRIVATE
  LISTING_DUMP_EXE="${LISTING_DUMP}" MONO_RUNTIME="${MONO_RUNTIME}")
add_dependencies(catalogue_listing_crosscheck_tests listing_dump)

# The order of names is the culture's; pin it so that the expected trees hold anywhere.
set_tests_properties(catalogue_listing_tests catalogue_listing_cli_tests
                     catalogue_listing_crosscheck_tests
  PROPERTIES ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8")
