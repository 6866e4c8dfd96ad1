# `make package`: a Debian package of what the install rules put under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME capstan)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Capstan maintainers <maintainers@capstan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "native library through which a host program reaches .NET")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Capstan lists an assembly's namespaces, types and members as plain records in native\n\
memory, and through its domain agent Halyard creates objects, invokes methods and\n\
properties and converts data. This package holds the library, its C headers, the\n\
host kit (a static library that makes a program a host), pkg-config files and a\n\
CMake package, Halyard, and the capstan command-line host.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

# Installed to /usr through DESTDIR, so that what the install step writes itself (the
# pkg-config file) names the final prefix, not the staging directory.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)

# The C and C++ run-time libraries come from the binaries' own needs (dpkg-shlibdeps).
# Mono's run-time library (libmonosgen-2.0-1) the library opens when it starts, and the
# embedded run time needs its core library (mscorlib) and its configuration with the
# native helper library: nothing links those.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmonosgen-2.0-1, libmono-corlib4.5-dll, mono-runtime-common")

include(CPack)
