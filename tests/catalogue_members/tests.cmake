set(members_dir ${CMAKE_CURRENT_LIST_DIR})
add_capstan_test(catalogue_members_tests IN_PROCESS SOURCES
  ${members_dir}/member_records.cpp
  ${members_dir}/type_info_test.cpp
  ${members_dir}/method_catalogue_test.cpp
  ${members_dir}/property_catalogue_test.cpp
  ${members_dir}/exhaustion_test.cpp)
add_capstan_test(catalogue_members_threads IN_PROCESS SOURCES
  ${members_dir}/member_records.cpp
  ${members_dir}/concurrency_test.cpp)

# The reflection walk that the catalogue is checked against, run with mono.
add_managed_assembly(member_dump OUTPUT ${TEST_BIN_DIR}/MemberDump.exe
  SOURCES ${members_dir}/MemberDump.cs FLAGS -target:exe)
add_capstan_test(catalogue_members_cross_check IN_PROCESS TIMEOUT 900 SOURCES
  ${members_dir}/member_records.cpp
  ${members_dir}/cross_check_test.cpp)
add_dependencies(catalogue_members_cross_check member_dump)

add_capstan_test(catalogue_members_cli SOURCES ${members_dir}/cli_members_test.cpp)
