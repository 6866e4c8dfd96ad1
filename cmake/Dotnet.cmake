# Projects built with the .NET SDK, when `dotnet` is on the machine.
#
# add_dotnet_project(<target> PROJECT <.csproj> OUTPUT_DIR <dir> OUTPUTS <files...>
#                    [SOURCES <files...>] [DEPENDS <targets or files...>] [COPY <from> <to>...])
# runs one `dotnet build` of the project into OUTPUT_DIR: offline (restores only from
# CAPSTAN_NUGET_SOURCE, as NuGet.config says too), without build servers left running,
# and writing nothing outside the build tree (intermediates under build/managed/dotnet/,
# the SDK's home and the package cache beside them). OUTPUTS are the files the build
# leaves there, named relative to it; COPY pairs place some of them under other names.
# One command per project, so a parallel build never runs the compiler twice on one
# output. The SDK is the one cmake/CoreClrHost.cmake found (DOTNET_ROOT first), else
# `dotnet` on PATH.
# What the test suite leaves out on this machine, and why: make test prints it after the
# run (capstan_skip("what: why") adds a line; the file is written at configure time).
set_property(GLOBAL PROPERTY CAPSTAN_SKIPPED "")
function(capstan_skip line)
  set_property(GLOBAL APPEND PROPERTY CAPSTAN_SKIPPED "${line}")
endfunction()

option(CAPSTAN_WITH_DOTNET "Build the .NET agent and its tests when the .NET SDK is found" ON)
if(CAPSTAN_WITH_DOTNET)
  find_program(DOTNET dotnet)
  if(DOTNET)
    execute_process(COMMAND ${DOTNET} --version OUTPUT_VARIABLE DOTNET_VERSION
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dotnet_rc ERROR_QUIET)
    if(NOT dotnet_rc EQUAL 0)
      message(STATUS ".NET SDK: ${DOTNET} does not answer --version; the .NET agent and its tests are skipped")
      capstan_skip("the .NET 10 half (agent, run time, their suites): ${DOTNET} does not answer --version")
      set(DOTNET "")
    else()
      message(STATUS ".NET SDK: ${DOTNET} ${DOTNET_VERSION}; building the .NET agent and its tests")
    endif()
  else()
    message(STATUS ".NET SDK: dotnet not found; the .NET agent (build/lib/net10.0) and its tests are skipped")
    capstan_skip("the .NET 10 half (agent, run time, their suites): no dotnet on PATH (the .NET 10 SDK is not installed)")
  endif()
else()
  set(DOTNET "")
  message(STATUS ".NET SDK: not used (CAPSTAN_WITH_DOTNET=OFF); the .NET agent and its tests are skipped")
  capstan_skip("the .NET 10 half (agent, run time, their suites): configured with CAPSTAN_WITH_DOTNET=OFF")
endif()

set(DOTNET_HOME_DIR ${CMAKE_BINARY_DIR}/managed/dotnet/home)
# The SDK's and NuGet's scratch files and the run time's shared memory follow TMPDIR.
set(DOTNET_TMP_DIR ${CMAKE_BINARY_DIR}/managed/dotnet/tmp)
if(DOTNET)
  file(MAKE_DIRECTORY ${DOTNET_HOME_DIR} ${DOTNET_TMP_DIR})
endif()
set(DOTNET_ENV
  DOTNET_CLI_HOME=${DOTNET_HOME_DIR}
  HOME=${DOTNET_HOME_DIR}
  TMPDIR=${DOTNET_TMP_DIR}
  NUGET_PACKAGES=${CMAKE_BINARY_DIR}/managed/dotnet/packages
  DOTNET_NOLOGO=1
  DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  DOTNET_CLI_TELEMETRY_OPTOUT=1
  DOTNET_GENERATE_ASPNET_CERTIFICATE=false
  DOTNET_ADD_GLOBAL_TOOLS_TO_PATH=false
  DOTNET_CLI_WORKLOAD_UPDATE_NOTIFY_DISABLE=1
  MSBUILDDISABLENODEREUSE=1)

set(CAPSTAN_NUGET_SOURCE /opt/nuget/packages CACHE PATH "The package folder .NET restores may use")

function(add_dotnet_project target)
  cmake_parse_arguments(DP "" "PROJECT;OUTPUT_DIR" "OUTPUTS;SOURCES;DEPENDS;COPY" ${ARGN})
  set(dotnet "${DOTNET_EXECUTABLE}")
  if(NOT dotnet)
    set(dotnet "${DOTNET}")
  endif()
  if(NOT dotnet)
    message(FATAL_ERROR "add_dotnet_project(${target}): no .NET SDK was found")
  endif()
  set(source "${CAPSTAN_NUGET_SOURCE}")
  if(NOT IS_DIRECTORY "${source}")
    # No package folder: restores of projects without packages still need a source.
    set(source "${CMAKE_BINARY_DIR}/managed/dotnet/no-packages")
    file(MAKE_DIRECTORY "${source}")
  endif()
  set(outputs)
  foreach(o IN LISTS DP_OUTPUTS)
    list(APPEND outputs ${DP_OUTPUT_DIR}/${o})
  endforeach()
  set(copies)
  set(copied)
  list(LENGTH DP_COPY ncopy)
  if(ncopy GREATER 0)
    math(EXPR last "${ncopy} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET DP_COPY ${i} from)
      list(GET DP_COPY ${j} to)
      get_filename_component(to_dir "${to}" DIRECTORY)
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory "${to_dir}"
                         COMMAND ${CMAKE_COMMAND} -E copy "${DP_OUTPUT_DIR}/${from}" "${to}")
      list(APPEND copied "${to}")
    endforeach()
  endif()
  add_custom_command(
    OUTPUT ${outputs} ${copied}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOTNET_HOME_DIR} ${DOTNET_TMP_DIR}
    COMMAND ${CMAKE_COMMAND} -E env ${DOTNET_ENV} DOTNET_CLI_USE_MSBUILD_SERVER=0
            ${dotnet} build "${DP_PROJECT}" -c Release --nologo -v:quiet --disable-build-servers
            -nodeReuse:false -p:UseSharedCompilation=false
            --configfile ${PROJECT_SOURCE_DIR}/NuGet.config --source ${source}
            --artifacts-path ${CMAKE_BINARY_DIR}/managed/dotnet
            "-p:CapstanBuildDir=${CMAKE_BINARY_DIR}" -o "${DP_OUTPUT_DIR}"
    # msbuild leaves an output untouched when nothing changed; the rule's outputs must be newer.
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${outputs}
    ${copies}
    DEPENDS "${DP_PROJECT}" ${DP_SOURCES} ${DP_DEPENDS}
            ${PROJECT_SOURCE_DIR}/cmake/Dotnet.props ${PROJECT_SOURCE_DIR}/NuGet.config
    COMMENT ".NET ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs} ${copied})
endfunction()
