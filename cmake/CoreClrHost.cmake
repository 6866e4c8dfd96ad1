# CoreCLR through nethost and hostfxr, beside Mono.
#
# The .NET SDK is looked for as `dotnet` in $DOTNET_ROOT, then on PATH; its hosting
# pack (packs/Microsoft.NETCore.App.Host.<rid>/<version>/runtimes/<rid>/native/, the
# newest version there) gives nethost.h, hostfxr.h, coreclr_delegates.h and
# libnethost.a, which the library links statically. hostfxr itself is opened at run
# time, never linked. Without the SDK the library builds without .NET support (its
# start then fails with a message saying so) and the .NET tests are not added.
#
#   CAPSTAN_DOTNET        AUTO (default: when the SDK is found), ON (required) or OFF
#
# Sets CAPSTAN_DOTNET_FOUND, DOTNET_EXECUTABLE, CAPSTAN_DOTNET_ROOT and
# CAPSTAN_DOTNET_SDK_VERSION. Its managed side is built with add_dotnet_project()
# (cmake/Dotnet.cmake).

set(CAPSTAN_DOTNET AUTO CACHE STRING "Build .NET (CoreCLR) support: AUTO, ON or OFF")
set_property(CACHE CAPSTAN_DOTNET PROPERTY STRINGS AUTO ON OFF)

set(CAPSTAN_DOTNET_FOUND OFF)
set(_coreclr_why "")

if(CAPSTAN_DOTNET STREQUAL "OFF")
  set(_coreclr_why "CAPSTAN_DOTNET=OFF")
elseif(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_coreclr_why ".NET has no 32-bit Linux build")
else()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(_coreclr_rid linux-x64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(_coreclr_rid linux-arm64)
  else()
    set(_coreclr_rid "")
  endif()
  find_program(DOTNET_EXECUTABLE dotnet HINTS "$ENV{DOTNET_ROOT}" NO_CACHE)
  if(NOT _coreclr_rid)
    set(_coreclr_why "no .NET build for ${CMAKE_SYSTEM_PROCESSOR}")
  elseif(NOT DOTNET_EXECUTABLE)
    set(_coreclr_why "no dotnet in DOTNET_ROOT ($ENV{DOTNET_ROOT}) or on PATH")
  else()
    get_filename_component(_coreclr_dotnet "${DOTNET_EXECUTABLE}" REALPATH)
    get_filename_component(CAPSTAN_DOTNET_ROOT "${_coreclr_dotnet}" DIRECTORY)
    execute_process(COMMAND "${_coreclr_dotnet}" --list-sdks
                    OUTPUT_VARIABLE _coreclr_sdks ERROR_QUIET RESULT_VARIABLE _coreclr_rc
                    TIMEOUT 60)
    # The newest SDK that can build net10.0.
    set(CAPSTAN_DOTNET_SDK_VERSION "")
    if(_coreclr_rc EQUAL 0)
      string(REGEX MATCHALL "[0-9]+\\.[0-9]+\\.[0-9]+[^ ]*" _coreclr_versions "${_coreclr_sdks}")
      foreach(v IN LISTS _coreclr_versions)
        if(v VERSION_GREATER_EQUAL 10.0 AND v VERSION_GREATER CAPSTAN_DOTNET_SDK_VERSION)
          set(CAPSTAN_DOTNET_SDK_VERSION "${v}")
        endif()
      endforeach()
    endif()
    file(GLOB _coreclr_packs
         "${CAPSTAN_DOTNET_ROOT}/packs/Microsoft.NETCore.App.Host.${_coreclr_rid}/*/runtimes/${_coreclr_rid}/native/libnethost.a")
    list(SORT _coreclr_packs COMPARE NATURAL ORDER DESCENDING)
    list(LENGTH _coreclr_packs _coreclr_count)
    if(NOT CAPSTAN_DOTNET_SDK_VERSION)
      set(_coreclr_why "${_coreclr_dotnet} lists no .NET SDK 10 or newer")
    elseif(_coreclr_count EQUAL 0)
      set(_coreclr_why "no hosting pack (packs/Microsoft.NETCore.App.Host.${_coreclr_rid}/*/runtimes/${_coreclr_rid}/native/libnethost.a) under ${CAPSTAN_DOTNET_ROOT}")
    else()
      list(GET _coreclr_packs 0 CAPSTAN_NETHOST_LIBRARY)
      get_filename_component(CAPSTAN_NETHOST_DIR "${CAPSTAN_NETHOST_LIBRARY}" DIRECTORY)
      if(EXISTS "${CAPSTAN_NETHOST_DIR}/nethost.h" AND EXISTS "${CAPSTAN_NETHOST_DIR}/hostfxr.h"
         AND EXISTS "${CAPSTAN_NETHOST_DIR}/coreclr_delegates.h")
        set(CAPSTAN_DOTNET_FOUND ON)
      else()
        set(_coreclr_why "the hosting pack in ${CAPSTAN_NETHOST_DIR} lacks its headers")
      endif()
    endif()
  endif()
endif()

if(NOT CAPSTAN_DOTNET_FOUND)
  if(CAPSTAN_DOTNET STREQUAL "ON")
    message(FATAL_ERROR "CoreCLR support was asked for (CAPSTAN_DOTNET=ON) but: ${_coreclr_why}")
  endif()
  message(STATUS "CoreCLR: building without .NET support: ${_coreclr_why}")
  if(DOTNET)
    capstan_skip("the library on .NET 10 and its suites: ${_coreclr_why}")
  endif()
  return()
endif()
message(STATUS "CoreCLR: .NET SDK ${CAPSTAN_DOTNET_SDK_VERSION} in ${CAPSTAN_DOTNET_ROOT}; nethost from ${CAPSTAN_NETHOST_DIR}")

# The library's managed side, beside libcapstan.so.
set(CAPSTAN_CORECLR_ASSEMBLY "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/Capstan.CoreClr.dll")
file(GLOB _coreclr_managed_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/coreclr/managed/*.cs")
add_dotnet_project(capstan_coreclr_managed
  PROJECT "${PROJECT_SOURCE_DIR}/src/platform/coreclr/managed/Capstan.CoreClr.csproj"
  OUTPUT_DIR "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
  OUTPUTS Capstan.CoreClr.dll Capstan.CoreClr.deps.json
  SOURCES ${_coreclr_managed_sources})

# The library's own runtime configuration: the framework it runs on.
set(CAPSTAN_CORECLR_RUNTIME_CONFIG "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/capstan.runtimeconfig.json")
configure_file("${PROJECT_SOURCE_DIR}/src/platform/coreclr/capstan.runtimeconfig.json"
               "${CAPSTAN_CORECLR_RUNTIME_CONFIG}" COPYONLY)

# The library's code: the hosting headers and nethost, and its managed side built with it.
# Set on the one source that needs them, in the library's directory only: other builds
# of the same sources (the AddressSanitizer archive of the fault tests) get the stub and
# need no nethost.
set_source_files_properties("${PROJECT_SOURCE_DIR}/src/platform/coreclr/hosting.cpp"
  DIRECTORY "${PROJECT_SOURCE_DIR}/src"
  PROPERTIES COMPILE_DEFINITIONS CAPSTAN_HAVE_NETHOST=1 INCLUDE_DIRECTORIES "${CAPSTAN_NETHOST_DIR}")
target_link_libraries(capstan PRIVATE "${CAPSTAN_NETHOST_LIBRARY}")
target_link_libraries(capstan_static PUBLIC "${CAPSTAN_NETHOST_LIBRARY}")
add_dependencies(capstan capstan_coreclr_managed)
# Only now may a process be handed to the CoreCLR copy (platform/runtime_choice.cpp,
# exports/dispatch.cpp): without .NET support it is never chosen on its own.
target_compile_definitions(capstan_objects PRIVATE CAPSTAN_WITH_CORECLR)

# Installed as found: the configuration beside the library, the assembly in capstan/
# beside it.
install(FILES "${CAPSTAN_CORECLR_RUNTIME_CONFIG}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES "${CAPSTAN_CORECLR_ASSEMBLY}" "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/Capstan.CoreClr.deps.json"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/capstan")
