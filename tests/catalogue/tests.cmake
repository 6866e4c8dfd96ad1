# The catalogue: loading and lookup, the namespace listing and class information, the
# member catalogues with their type descriptors, and the shortcuts the listings take.
set(catalogue_dir ${CMAKE_CURRENT_LIST_DIR})

add_capstan_test(catalogue_loader_tests IN_PROCESS SOURCES
  ${catalogue_dir}/assembly_loader_test.cpp
  ${catalogue_dir}/type_name_index_test.cpp)

# The namespace listing and the class information.
add_capstan_test(catalogue_listing_tests IN_PROCESS SOURCES
  ${catalogue_dir}/namespace_listing_test.cpp
  ${catalogue_dir}/class_info_test.cpp)

# The cross-check: the run time's own reflection, walked by the same rules in C#.
find_program(MONO_RUNTIME mono REQUIRED)
set(LISTING_DUMP ${CMAKE_BINARY_DIR}/tests/catalogue/ListingDump.exe)
add_managed_assembly(listing_dump
  OUTPUT ${LISTING_DUMP}
  SOURCES ${catalogue_dir}/ListingDump.cs
  FLAGS -target:exe)
add_capstan_test(catalogue_listing_crosscheck_tests IN_PROCESS SOURCES
  ${catalogue_dir}/listing_crosscheck_test.cpp)
target_compile_definitions(catalogue_listing_crosscheck_tests PRIVATE
  LISTING_DUMP_EXE="${LISTING_DUMP}" MONO_RUNTIME="${MONO_RUNTIME}")
add_dependencies(catalogue_listing_crosscheck_tests listing_dump)

# The order of names is the culture's; pin it so that the expected trees hold anywhere.
set_tests_properties(catalogue_listing_tests catalogue_listing_crosscheck_tests
  PROPERTIES ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8")

# Methods, constructors, properties and fields, with their type descriptors.
add_capstan_test(catalogue_members_tests IN_PROCESS SOURCES
  ${catalogue_dir}/member_records.cpp
  ${catalogue_dir}/type_info_test.cpp
  ${catalogue_dir}/method_catalogue_test.cpp
  ${catalogue_dir}/property_catalogue_test.cpp
  ${catalogue_dir}/exhaustion_test.cpp)
add_capstan_test(catalogue_members_threads IN_PROCESS SOURCES
  ${catalogue_dir}/member_records.cpp
  ${catalogue_dir}/members_concurrency_test.cpp)

# The reflection walk that the member catalogues are checked against, run with mono.
add_managed_assembly(member_dump OUTPUT ${TEST_BIN_DIR}/MemberDump.exe
  SOURCES ${catalogue_dir}/MemberDump.cs FLAGS -target:exe)
add_capstan_test(catalogue_members_cross_check IN_PROCESS TIMEOUT 900 SOURCES
  ${catalogue_dir}/member_records.cpp
  ${catalogue_dir}/members_cross_check_test.cpp)
add_dependencies(catalogue_members_cross_check member_dump)

# The shortcuts the listings take: names reused within one listing, failures taken as
# results, virtual calls dispatched from a cache.
add_capstan_test(catalogue_fast_path_tests IN_PROCESS SOURCES
  ${catalogue_dir}/member_records.cpp
  ${catalogue_dir}/fast_path_test.cpp)
