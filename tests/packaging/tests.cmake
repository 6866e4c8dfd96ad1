# The install as host developers use it: a staged prefix, the installed CLI, and the
# example host built against it with pkg-config and with CMake.
add_test(NAME packaging_install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
          ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_LIBDIR})
# Another layout, Debian's multiarch libdir for this architecture (a deeper libdir and
# resource directory, where find_package looks for it), from a tree of its own.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(other_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(other_libdir lib64)
endif()
add_test(NAME packaging_install_other_libdir
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
          ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/tests/packaging/other-libdir
          ${other_libdir} --configure)
set_tests_properties(packaging_install packaging_install_other_libdir PROPERTIES
  TIMEOUT 600 ENVIRONMENT "CMAKE=${CMAKE_COMMAND};LANG=C.UTF-8;LC_ALL=C.UTF-8")
