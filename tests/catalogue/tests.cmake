add_capstan_test(loader_tests IN_PROCESS SOURCES ${CMAKE_CURRENT_LIST_DIR}/assembly_loader_test.cpp)
