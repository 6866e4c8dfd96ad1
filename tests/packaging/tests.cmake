# The install as host developers use it: a staged prefix, the installed CLI, and the
# example host built against it with pkg-config and with CMake.
add_test(NAME packaging_install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
          ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_LIBDIR})
# Another layout, Debian's multiarch libdir (a deeper libdir and resource directory), from
# a tree of its own.
add_test(NAME packaging_install_multiarch
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
          ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/tests/packaging/multiarch
          lib/x86_64-linux-gnu --configure)
set_tests_properties(packaging_install packaging_install_multiarch PROPERTIES
  TIMEOUT 600 ENVIRONMENT "CMAKE=${CMAKE_COMMAND};LANG=C.UTF-8;LC_ALL=C.UTF-8")
