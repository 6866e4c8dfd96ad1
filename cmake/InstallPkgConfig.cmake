# Run at install time (from Install.cmake): writes one .pc file for the prefix being
# installed to and installs it. Directories given relative are taken under the prefix.
function(capstan_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(PC_VERSION "${CAPSTAN_PC_VERSION}")
set(PC_HOST_FLAGS "${CAPSTAN_PC_HOST_FLAGS}")
capstan_pc_dir(PC_LIBDIR "${CAPSTAN_PC_LIBDIR}")
capstan_pc_dir(PC_INCLUDEDIR "${CAPSTAN_PC_INCLUDEDIR}")
capstan_pc_dir(PC_RESOURCEDIR "${CAPSTAN_PC_RESOURCEDIR}")
configure_file("${CAPSTAN_PC_TEMPLATE}" "${CAPSTAN_PC_WORK}" @ONLY)

if(IS_ABSOLUTE "${CAPSTAN_PC_LIBDIR}")
  set(pc_destination "${CAPSTAN_PC_LIBDIR}/pkgconfig")
else()
  set(pc_destination "${CMAKE_INSTALL_PREFIX}/${CAPSTAN_PC_LIBDIR}/pkgconfig")
endif()
file(INSTALL DESTINATION "${pc_destination}" TYPE FILE FILES "${CAPSTAN_PC_WORK}")
