add_capstan_test(cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/loading_test.cpp)
add_dependencies(cli_tests dlopen_host linked_host)
