# Host-function linkage: small host executables, one per kind of host, run as child
# processes; and the linkage's own state, in process.
set(LINKAGE_BIN_DIR ${CMAKE_BINARY_DIR}/tests/host_linkage)

# A run-time engine that says when its functions are entered.
add_library(linkage_velkrt SHARED ${CMAKE_CURRENT_LIST_DIR}/velkrt.c)
set_target_properties(linkage_velkrt PROPERTIES OUTPUT_NAME velkrt PREFIX "" SUFFIX ".dll"
                                                LIBRARY_OUTPUT_DIRECTORY ${LINKAGE_BIN_DIR})

# linkage_host(<name> <marker> <exports BSTRToVelkStr>)
function(linkage_host name marker bstr)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/host.c)
  target_compile_definitions(${name} PRIVATE HOST_MARKER=${marker} HOST_BSTR=${bstr})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LINKAGE_BIN_DIR}
                                           ENABLE_EXPORTS ON)
endfunction()
linkage_host(host_rtversion 1 1)
linkage_host(host_vznewhandle 2 1)
linkage_host(host_plain 0 1)
linkage_host(host_without_bstr 1 0)

add_executable(panel_host ${CMAKE_CURRENT_LIST_DIR}/panel_host.cpp ${PROJECT_SOURCE_DIR}/tests/support/probe.cpp)
target_link_libraries(panel_host PRIVATE test_support ${CMAKE_DL_LIBS})
set_target_properties(panel_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LINKAGE_BIN_DIR}
                                            ENABLE_EXPORTS ON)

add_capstan_test(host_linkage_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/linkage_test.cpp)
target_compile_definitions(host_linkage_tests PRIVATE LINKAGE_BIN_DIR="${LINKAGE_BIN_DIR}")
add_dependencies(host_linkage_tests linkage_velkrt host_rtversion host_vznewhandle host_plain
                               host_without_bstr panel_host)

add_capstan_test(host_linkage_state_tests IN_PROCESS SOURCES ${CMAKE_CURRENT_LIST_DIR}/linkage_state_test.cpp)
add_dependencies(host_linkage_state_tests velkrt_fixture)

# A host that hands its functions over by pointer and exports nothing.
add_executable(handed_host ${CMAKE_CURRENT_LIST_DIR}/handed_host.c)
target_include_directories(handed_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(handed_host PRIVATE ${CMAKE_DL_LIBS} pthread)
set_target_properties(handed_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LINKAGE_BIN_DIR})
add_dependencies(host_linkage_tests handed_host)
