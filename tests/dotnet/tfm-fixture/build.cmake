# Builds TfmFixture.csproj for its three targets and copies each build to OUT/<target>/.
# Restoring needs the public package feed; without it the build of everything else goes
# on: the marker OUT/restore.txt then says why, and the tests that need these skip.
#
#   cmake -DDOTNET=... -DPROJECT=... -DOUT=... -DWORK=... -P build.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_HOME=${WORK}/home DOTNET_NOLOGO=1
          DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 DOTNET_CLI_TELEMETRY_OPTOUT=1
          DOTNET_CLI_USE_MSBUILD_SERVER=0 NUGET_PACKAGES=${WORK}/packages
          ${DOTNET} build ${PROJECT} -c Release --nologo -v:q -nodeReuse:false
          --artifacts-path ${WORK}/artifacts -p:UseSharedCompilation=false
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log
  TIMEOUT 240)
set(missing "")
if(rc EQUAL 0)
  foreach(pair net10.0:net100 net8.0:net80 netstandard2.0:netstandard20)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 tfm)
    list(GET pair 1 tag)
    set(dll "${WORK}/artifacts/bin/TfmFixture/release_${tfm}/TfmFixture_${tag}.dll")
    if(EXISTS "${dll}")
      file(COPY "${dll}" DESTINATION "${OUT}/${tfm}")
    else()
      string(APPEND missing " ${dll}")
    endif()
  endforeach()
endif()
if(rc EQUAL 0 AND missing STREQUAL "")
  file(WRITE "${OUT}/restore.txt" "ok\n")
else()
  if(NOT missing STREQUAL "")
    set(rc "built, but without${missing}")
  endif()
  string(REGEX MATCHALL "[^\n]*error[^\n]*" errors "${log}")
  list(SUBLIST errors 0 3 errors)
  string(REPLACE ";" "\n" errors "${errors}")
  message(WARNING "The net8.0/netstandard2.0 fixtures could not be restored or built (${rc}); "
                  "their tests will skip.\n${errors}")
  file(WRITE "${OUT}/restore.txt" "failed (${rc}): ${errors}\n")
endif()
