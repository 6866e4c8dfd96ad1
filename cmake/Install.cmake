# What `cmake --install` puts under the prefix:
#   bin/capstan                          the command-line host
#   <libdir>/libcapstan.so               the library
#   <libdir>/libcapstan_host.a           the host kit
#   <includedir>/capstan/                capstan.h, capstan_records.h, capstan_halyard.h,
#                                        capstan_callbacks.h and
#                                        capstan_host.h
#   <resourcedir>/halyard.dll            the domain agent (default <libdir>/capstan)
#   <resourcedir>/net10.0/halyard.dll    the domain agent for .NET 10 (when built)
#   <libdir>/capstan/Capstan.CoreClr.dll and <libdir>/capstan.runtimeconfig.json: the
#                                        library's managed side on .NET and its runtime
#                                        configuration (cmake/CoreClrHost.cmake)
#   <libdir>/pkgconfig/capstan.pc        pkg-config: cflags, libs and `resourcedir`
#   <libdir>/pkgconfig/capstan-host.pc   pkg-config: the host kit, with the export flags
#   <libdir>/cmake/Capstan/              find_package(Capstan): Capstan::capstan,
#                                        Capstan::host and Capstan_RESOURCE_DIR
#   <docdir>/                            the README, docs/ (the pages it links to) and
#                                        the example host
include(CMakePackageConfigHelpers)

set(CAPSTAN_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/capstan")
set(CAPSTAN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Capstan")

install(TARGETS capstan capstan_host EXPORT CapstanTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CAPSTAN_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/capstan.h"
              "${PROJECT_SOURCE_DIR}/include/capstan_halyard.h"
              "${PROJECT_SOURCE_DIR}/include/capstan_callbacks.h"
              "${PROJECT_SOURCE_DIR}/include/capstan_records.h"
              "${PROJECT_SOURCE_DIR}/include/capstan_host.h"
        DESTINATION "${CAPSTAN_INSTALL_INCLUDEDIR}")
install(TARGETS capstan_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET halyard)
  install(FILES "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/halyard.dll"
          DESTINATION "${CAPSTAN_INSTALL_RESOURCEDIR}")
endif()
# The agent for .NET, where the library looks for it under the resource directory.
if(TARGET halyard_net)
  install(FILES "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/net10.0/halyard.dll"
          DESTINATION "${CAPSTAN_INSTALL_RESOURCEDIR}/net10.0")
endif()

# The CMake package. Its paths are relative to where it is installed, so one build
# serves every prefix.
install(EXPORT CapstanTargets NAMESPACE Capstan:: FILE CapstanTargets.cmake
        DESTINATION "${CAPSTAN_INSTALL_CMAKEDIR}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/CapstanConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/packaging/CapstanConfig.cmake"
  INSTALL_DESTINATION "${CAPSTAN_INSTALL_CMAKEDIR}"
  PATH_VARS CAPSTAN_INSTALL_RESOURCEDIR)
# 0.x: a new minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/packaging/CapstanConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/packaging/CapstanConfig.cmake"
              "${PROJECT_BINARY_DIR}/packaging/CapstanConfigVersion.cmake"
        DESTINATION "${CAPSTAN_INSTALL_CMAKEDIR}")

# The pkg-config files name absolute directories, so they are written at install time,
# when the prefix (`cmake --install --prefix`, or the package's /usr) is known.
set(capstan_host_flags)
foreach(symbol IN LISTS CAPSTAN_HOST_EXPORTS)
  string(APPEND capstan_host_flags " -Wl,--undefined=${symbol} -Wl,--export-dynamic-symbol=${symbol}")
endforeach()
foreach(pc capstan capstan-host)
  install(CODE "
    set(CAPSTAN_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in\")
    set(CAPSTAN_PC_WORK \"${PROJECT_BINARY_DIR}/packaging/${pc}.pc\")
    set(CAPSTAN_PC_VERSION \"${PROJECT_VERSION}\")
    set(CAPSTAN_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CAPSTAN_PC_INCLUDEDIR \"${CAPSTAN_INSTALL_INCLUDEDIR}\")
    set(CAPSTAN_PC_RESOURCEDIR \"${CAPSTAN_INSTALL_RESOURCEDIR}\")
    set(CAPSTAN_PC_HOST_FLAGS \"${capstan_host_flags}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPkgConfig.cmake\")
  ")
endforeach()

# docs/ keeps its name beside the README, so that the README's links hold installed too.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs"
        FILES_MATCHING PATTERN "*.md")
install(FILES "${PROJECT_SOURCE_DIR}/examples/host.c"
              "${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt"
              "${PROJECT_SOURCE_DIR}/examples/Makefile"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
