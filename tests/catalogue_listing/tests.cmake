# The namespace listing and the class information.
add_capstan_test(catalogue_listing_tests IN_PROCESS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/namespace_listing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/class_info_test.cpp)
add_capstan_test(catalogue_listing_cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)

# The order of names is the culture's; pin it so that the expected trees hold anywhere.
set_tests_properties(catalogue_listing_tests catalogue_listing_cli_tests
  PROPERTIES ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8")
