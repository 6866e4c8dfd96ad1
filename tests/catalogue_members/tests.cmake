set(members_dir ${CMAKE_CURRENT_LIST_DIR})
add_capstan_test(catalogue_members_tests IN_PROCESS SOURCES
  ${members_dir}/member_records.cpp
  ${members_dir}/type_info_test.cpp
  ${members_dir}/method_catalogue_test.cpp
  ${members_dir}/property_catalogue_test.cpp
  ${members_dir}/exhaustion_test.cpp)
