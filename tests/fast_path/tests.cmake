# The shortcuts the listings take: names reused within one listing, failures taken as
# results, virtual calls dispatched from a cache.
add_capstan_test(fast_path_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../catalogue_members/member_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fast_path_test.cpp)
target_include_directories(fast_path_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../catalogue_members)
