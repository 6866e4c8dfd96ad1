# Managed assemblies built with the C# compiler.
#
# add_managed_assembly(<target> OUTPUT <Name.dll> SOURCES <.cs...>
#                      [REFERENCES <dll...>] [DEPENDS <targets...>] [FLAGS <mcs flags...>]
#                      [COPY_TO <file>])
# The assembly's name is the output file's name, so OUTPUT spells it; COPY_TO places the
# result under another file name as well (halyard.dll holds the assembly Halyard).
function(add_managed_assembly target)
  cmake_parse_arguments(MA "" "OUTPUT;COPY_TO" "SOURCES;REFERENCES;DEPENDS;FLAGS" ${ARGN})
  set(refs)
  foreach(r IN LISTS MA_REFERENCES)
    list(APPEND refs "-r:${r}")
  endforeach()
  get_filename_component(out_dir "${MA_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT "${MA_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${MCS} -nologo -target:library -optimize+ -warnaserror+ ${MA_FLAGS}
            ${refs} "-out:${MA_OUTPUT}" ${MA_SOURCES}
    DEPENDS ${MA_SOURCES} ${MA_REFERENCES} ${MA_DEPENDS}
    COMMENT "C# ${target}"
    VERBATIM)
  set(products "${MA_OUTPUT}")
  if(MA_COPY_TO)
    add_custom_command(
      OUTPUT "${MA_COPY_TO}"
      COMMAND ${CMAKE_COMMAND} -E copy "${MA_OUTPUT}" "${MA_COPY_TO}"
      DEPENDS "${MA_OUTPUT}"
      VERBATIM)
    list(APPEND products "${MA_COPY_TO}")
  endif()
  add_custom_target(${target} ALL DEPENDS ${products})
endfunction()

# embed_file(<input> <output.cpp> <symbol>): a C++ source defining
#   extern "C" const unsigned char <symbol>[]; and const size_t <symbol>_size;
function(embed_file input output symbol)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS "${input}" ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()
