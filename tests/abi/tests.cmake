# The records' layout: the i386 offsets are proven by compiling the public header for
# i386 (its static assertions check every offset and size), and plain C must accept it.
# Only include/ is on the path: the public interface stands on its own.
add_test(NAME abi_records_i386
  COMMAND ${CMAKE_C_COMPILER} -m32 -std=c11 -Wall -Wextra -Werror -fsyntax-only
          -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/records_c.c)
add_test(NAME abi_records_native_c
  COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only
          -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/records_c.c)

# Each public header alone, first in its translation unit, as C and as C++: a host may
# include any one of them without the others and without anything from the source tree.
file(GLOB public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
foreach(header IN LISTS public_headers)
  get_filename_component(stem ${header} NAME_WE)
  add_test(NAME abi_header_alone_${stem}_c
    COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include -x c ${header})
  add_test(NAME abi_header_alone_${stem}_cxx
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror -pedantic -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include -x c++ ${header})
endforeach()
