# Small host executables that load the library as real hosts do.
add_executable(dlopen_host ${CMAKE_CURRENT_LIST_DIR}/dlopen_host.c)
target_include_directories(dlopen_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(dlopen_host PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(dlopen_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR} ENABLE_EXPORTS ON)

add_executable(linked_host ${CMAKE_CURRENT_LIST_DIR}/dlopen_host.c)
target_compile_definitions(linked_host PRIVATE CAPSTAN_LINKED)
target_link_libraries(linked_host PRIVATE capstan)
set_target_properties(linked_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR} ENABLE_EXPORTS ON)

# A run-time engine stand-in: a library named velkrt.dll, as hosts load it.
add_library(velkrt_fixture SHARED ${CMAKE_CURRENT_LIST_DIR}/velkrt.c)
set_target_properties(velkrt_fixture PROPERTIES OUTPUT_NAME velkrt PREFIX "" SUFFIX ".dll"
                                                LIBRARY_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
