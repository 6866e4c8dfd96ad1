# The records' layout: the i386 offsets are proven by compiling the public header for
# i386 (its static assertions check every offset and size), and plain C must accept it.
add_test(NAME abi_records_i386
  COMMAND ${CMAKE_C_COMPILER} -m32 -std=c11 -Wall -Wextra -Werror -fsyntax-only
          -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/src/catalogue/records
          ${CMAKE_CURRENT_LIST_DIR}/records_c.c)
add_test(NAME abi_records_native_c
  COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only
          -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/src/catalogue/records
          ${CMAKE_CURRENT_LIST_DIR}/records_c.c)
